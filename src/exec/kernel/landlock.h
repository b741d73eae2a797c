// Landlock: what a command may read, write and run, as rules on the file system as it is at
// launch. Only allows, so a place held back is made by granting everything around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velta::landlock {

// As the kernel defines it; Debian 12's header stops at its second version.
constexpr uint64_t execute = 1ULL << 0, writeFile = 1ULL << 1, readFile = 1ULL << 2, readDir = 1ULL << 3,
                   refer = 1ULL << 13, truncate = 1ULL << 14, ioctlDev = 1ULL << 15;
constexpr uint64_t bindTcp = 1ULL << 0, connectTcp = 1ULL << 1;
constexpr uint64_t scopeAbstractUnixSocket = 1ULL << 0, scopeSignal = 1ULL << 1;
constexpr uint32_t createRulesetVersion = 1U << 0;
constexpr int rulePathBeneath = 1;

struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};
struct PathBeneathAttr {
  uint64_t allowedAccess;
  int32_t parentFd;
} __attribute__((packed));

inline uint64_t fsRights(int abi) {
  uint64_t rights = (1ULL << 13) - 1;  // execute … make_sym
  if (abi >= 2) rights |= refer;
  if (abi >= 3) rights |= truncate;
  if (abi >= 5) rights |= ioctlDev;
  return rights;
}
// What a rule on a file (not a folder) may grant.
constexpr uint64_t fileRights = execute | writeFile | readFile | truncate | ioctlDev;

// The kernel's Landlock version; 0 when it has none.
int abiVersion();

class Ruleset {
 public:
  // Throws std::system_error when the kernel refuses the ruleset.
  Ruleset(int abi, uint64_t handledFs, uint64_t handledNet, uint64_t scoped);

  // A rule on what `fd` opens; a file takes only the rights a file can have.
  void add(int fd, uint64_t rights);
  // A path that does not exist (a cache folder never made) has no rule.
  void add(const std::filesystem::path& path, uint64_t rights);

  UniqueFd release() { return std::move(fd_); }

 private:
  int abi_;
  UniqueFd fd_;
};

// Grants `rights` on each entry of `folder` that `skips` does not name. A link needs no rule: what
// it leads to is allowed or not where it really is.
void grantEntries(Ruleset& rules, uint64_t rights, const std::string& folder,
                  const std::function<bool(const std::string&)>& skips);

// Reading is allowed everywhere but below the secrets. Each folder above a secret is listed and
// every entry in it but the way to the secret gets its own rule. A workspace inside a secret place
// (tasks kept in the data folder) is the one way into it.
void allowReadingAllBut(Ruleset& rules, uint64_t rights, const std::vector<std::string>& secrets,
                        const std::string& workspace);

// Writing is allowed below `folder` but nowhere below the `held` places inside it: each folder on
// the way to a held place gets no rule, and every other entry in it gets its own, so a held place
// that does not exist yet cannot be made either. The folders listed so are added to `listed`.
void allowWritingAllBut(Ruleset& rules, uint64_t rights, const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& held, std::vector<std::string>& listed);

// In the child, only system calls: grants the ruleset `rights` on what `path` is now (a device
// the command's own mount namespace just made), or returns quietly.
void grantOn(int ruleset, uint64_t rights, const char* path);

// In the child: the calling process is held by the ruleset from now on. Returns 0 or the errno.
int restrictSelf(int ruleset);

}  // namespace velta::landlock
