// The kernel's hold on a command: what the gate's verdict says a command does, Landlock, seccomp
// and namespaces make it unable to do more. The gate decides what to ask; this decides what the
// command can reach once it runs.
//
// Three limits:
// - read-only: nothing written but the null devices, the terminal and a private temporary folder;
//   no socket of any family; secrets unreadable;
// - workspace: writes inside the workspace (its `.velta` and the repository's control files stay
//   read-only), the private temporary folder and the cache folders of `cacheFolders()` but not the
//   caches that hold code; network, but no socket on the file system and no abstract one (the
//   session bus, systemd, container engines, agents); secrets unreadable unless a person approved
//   this very command;
// - none: as the program itself runs (a person's destructive approval).
// Every limit but none also brings no new privileges (setuid programs gain nothing, root's
// capabilities are dropped) and signals only to the command's own processes. Whatever the
// limit, a command runs in a pid namespace of its own whose first process dies with the program,
// so nothing it started outlives the program.
//
// Built before the fork (`prepareContainment`), applied in the child with async-signal-safe calls
// only. Safe to use from several threads at once.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exec/execution_types.h"
#include "platform/unique_fd.h"

namespace velta {

// "read-only", "workspace", "none"
const char* limitName(ExecutionLimit limit);

// What the running kernel offers; read once.
struct KernelSupport {
  int landlockAbi = 0;        // 0: none
  bool seccomp = false;
  bool pidNamespaces = false;     // directly, or in a user namespace of our own
  bool mountNamespaces = false;   // idem
  bool needsUserNamespace = false;  // not root: namespaces only inside a user namespace
};
const KernelSupport& kernelSupport();

// What of a limit this kernel cannot hold, one sentence, or nothing when it holds all of it.
// For `none`, only the process tree counts.
std::optional<std::string> containmentGap(ExecutionLimit limit);

// The line said once a start where something is missing: "The kernel cannot hold <gap>: those
// commands run with the policy gate alone."
std::string containmentNotice(const std::string& gap);

// The places a workspace limit may write besides the workspace, below `home`: the XDG cache folder
// (never a folder on PATH, settings or startup files), but nothing below `codeCaches()`.
std::vector<std::filesystem::path> cacheFolders(const std::filesystem::path& home,
                                                const std::vector<std::string>& environment);

// The caches whose contents the user's tools later build, install or run (crate sources, Go
// modules, jars, hooks, virtual environments, package archives), where `environment` puts them:
// read-only under the workspace limit, so what is written there waits for a person's approval.
// Only those of them below `cacheFolders()` need carving out; the rest are never granted.
std::vector<std::filesystem::path> codeCaches(const std::filesystem::path& home,
                                              const std::vector<std::string>& environment);

// The files and folders no contained command may read, below `home` and this program's data
// folder (the workspace excepted when it lies inside one of them).
std::vector<std::filesystem::path> secretPlaces(const std::filesystem::path& home,
                                                const std::filesystem::path& dataFolder);

// Everything the child needs, made before the fork. Removes its temporary folder when destroyed.
class PreparedContainment {
 public:
  PreparedContainment() = default;
  PreparedContainment(PreparedContainment&&) noexcept;
  PreparedContainment& operator=(PreparedContainment&&) noexcept;
  ~PreparedContainment();

  ExecutionLimit limit = ExecutionLimit::none;
  std::shared_ptr<const UniqueFd> ruleset;  // Landlock, shared with later commands; none when not used
  std::vector<sock_filter> filter;         // seccomp; empty when not used
  bool dropCapabilities = false;
  bool noNewPrivileges = false;
  int cloneFlags = 0;                      // namespaces for the command's first process
  std::string uidMap, gidMap;              // for a user namespace: "<id> <id> 1\n"
  // What is mounted read-only onto itself in the command's mount namespace.
  std::vector<std::string> readOnlyMounts;
  std::filesystem::path temporaryFolder;   // the command's TMPDIR; empty for none
};

// Builds what `request` needs for a command whose environment is `environment` (its HOME names
// the home folder whose secrets are kept). Adds TMPDIR to the environment when it makes a
// private temporary folder. Throws std::system_error when a part the kernel offers cannot be
// built.
PreparedContainment prepareContainment(const ContainmentRequest& request, std::vector<std::string>& environment);

// In the child, after the fork, before execve: only async-signal-safe calls. Returns 0, or the
// errno of the step that failed.
int applyContainment(const PreparedContainment& prepared);

// In the command's first process, in its new user namespace: its own ids mapped. Returns 0 or
// the errno.
int enterUserNamespace(const PreparedContainment& prepared);

// In the command's first process, in its new mount namespace: the read-only mounts.
int mountProtections(const PreparedContainment& prepared);

// When a contained command failed because its limit refused something: one line naming the
// limit and, where its output says, the place ("run read-only: writing ~/.cache/x was refused").
// Nothing when the output shows no refusal or the command ran with no limit.
std::optional<std::string> refusalLine(ExecutionLimit limit, int exitCode, const std::string& output,
                                       const std::filesystem::path& home);

}  // namespace velta
