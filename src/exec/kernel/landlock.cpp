/*
 * Turns lists of places into Landlock rules through raw system calls. A Ruleset is created and
 * filled by its add() methods and the two allow functions; grantOn() and restrictSelf() then work
 * on a bare descriptor. Both allow functions collect the folders above a held place in `cut` and
 * hand each to grantEntries(), which puts rules on the entries and not on the folder itself. A
 * rule covers everything beneath it and no later rule narrows it, so one placed too high undoes
 * the holds below.
 */
#include "exec/kernel/landlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "exec/kernel/path_text.h"

namespace velta::landlock {

using kernel::isInside;
using kernel::parentOf;
using kernel::realPath;

int abiVersion() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
  return abi > 0 ? int(abi) : 0;
}

Ruleset::Ruleset(int abi, uint64_t handledFs, uint64_t handledNet, uint64_t scoped) : abi_(abi) {
  RulesetAttr attr{handledFs, handledNet, scoped};
  // The kernel refuses a structure with nonzero bytes past the fields it knows, so the size stops
  // where the version does: 8 bytes below ABI 4, 16 for 4 and 5, 24 from 6.
  size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? offsetof(RulesetAttr, scoped) : offsetof(RulesetAttr, handledAccessNet);
  fd_.reset(int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (!fd_.valid()) throw std::system_error(errno, std::system_category(), "Landlock ruleset");
}

void Ruleset::add(int fd, uint64_t rights) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  // The kernel answers EINVAL to a file rule that carries folder rights such as readDir, which
  // would end in the exception below.
  if (!S_ISDIR(info.st_mode)) rights &= fileRights;
  rights &= fsRights(abi_);
  if (rights == 0) return;
  PathBeneathAttr rule{rights, fd};
  if (::syscall(SYS_landlock_add_rule, fd_.get(), rulePathBeneath, &rule, 0) != 0) {
    throw std::system_error(errno, std::system_category(), "Landlock rule");
  }
}

void Ruleset::add(const std::filesystem::path& path, uint64_t rights) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.valid()) add(fd.get(), rights);
}

void grantEntries(Ruleset& rules, uint64_t rights, const std::string& folder,
                  const std::function<bool(const std::string&)>& skips) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be listed gives its entries no rule, so they stay denied.
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::string child = folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
    if (skips(child)) continue;
    // With O_PATH, O_NOFOLLOW opens a link itself, so it can be recognised and skipped; following
    // it would put a rule on its target, perhaps a secret.
    UniqueFd fd(::openat(::dirfd(dir), entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    rules.add(fd.get(), rights);
  }
  ::closedir(dir);
}

// Reading is allowed everywhere but below the secrets. Landlock only allows, so each folder above
// a secret is listed and every entry in it but the way to the secret gets its own rule. A
// workspace inside a secret place (tasks kept in the data folder) is the one way into it.
void allowReadingAllBut(Ruleset& rules, uint64_t rights, const std::vector<std::string>& secrets,
                        const std::string& workspace) {
  std::set<std::string> cut;
  std::set<std::string> closed(secrets.begin(), secrets.end());
  std::vector<std::string> secretFolders;
  for (const auto& secret : secrets) {
    // For /home/u/.ssh this cuts /home/u, /home and /. Listing /home/u then skips .ssh, and
    // entries made there after launch have no rule.
    for (std::string folder = parentOf(secret);; folder = parentOf(folder)) {
      cut.insert(folder);
      if (folder == "/") break;
    }
    if (!workspace.empty() && isInside(workspace, secret) && workspace != secret) {
      secretFolders.push_back(secret);
      // With secret /d and workspace /d/t/w, /d moves from `closed` to `cut`, /d/t joins it, and
      // listing them grants only w. A workspace equal to the secret stays closed.
      closed.erase(secret);
      for (std::string folder = parentOf(workspace); isInside(folder, secret); folder = parentOf(folder)) {
        cut.insert(folder);
      }
    }
  }
  if (cut.empty()) {
    rules.add("/", rights);
    return;
  }
  for (const auto& folder : cut) {
    const bool insideSecret = std::any_of(secretFolders.begin(), secretFolders.end(),
                                          [&](const std::string& secret) { return isInside(folder, secret); });
    grantEntries(rules, rights, folder, [&](const std::string& child) {
      return cut.count(child) != 0 || closed.count(child) != 0 || (insideSecret && child != workspace);
    });
  }
}
void allowWritingAllBut(Ruleset& rules, uint64_t rights, const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& held, std::vector<std::string>& listed) {
  const std::optional<std::string> real = realPath(folder);
  if (!real) return;  // a cache folder never made has no rule
  const std::string given = folder.lexically_normal().native();
  std::set<std::string> cut;
  std::set<std::string> closed;
  for (const auto& place : held) {
    // If /h/.cache leads to /data/c, a missing /h/.cache/x becomes /data/c/x, the spelling
    // grantEntries() compares.
    const std::string text = place.lexically_normal().native();
    // Where it really is when it exists, else where the cache folder's spelling puts it.
    std::string at = realPath(place).value_or(isInside(text, given) ? *real + text.substr(given.size()) : text);
    if (!isInside(at, *real)) continue;
    // Holding the folder itself leaves nothing to grant, so no rule is made.
    if (at == *real) return;
    closed.insert(at);
    for (std::string up = parentOf(at); isInside(up, *real); up = parentOf(up)) cut.insert(up);
  }
  if (cut.empty()) {
    rules.add(*real, rights);
    return;
  }
  for (const auto& up : cut) {
    listed.push_back(up);
    grantEntries(rules, rights, up,
                 [&](const std::string& child) { return cut.count(child) != 0 || closed.count(child) != 0; });
  }
}
void grantOn(int ruleset, uint64_t rights, const char* path) {
  if (ruleset < 0) return;
  int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) rights &= fileRights;
  PathBeneathAttr rule{rights, fd};
  ::syscall(SYS_landlock_add_rule, ruleset, rulePathBeneath, &rule, 0);
  ::close(fd);
}

// Rules have to be added before this call, since later ones do not reach a process already held.
// Without no_new_privs or CAP_SYS_ADMIN the kernel answers EPERM. A negative descriptor means no
// ruleset and counts as success.
int restrictSelf(int ruleset) {
  return ruleset < 0 || ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0 ? 0 : errno;
}

}  // namespace velta::landlock
