// The kernel's hold on a command: what the gate's verdict says a command does, Landlock, seccomp
// and namespaces make it unable to do more. The gate decides what to ask; this decides what the
// command can reach once it runs.
//
// Three limits:
// - read-only: nothing written but the null devices, the terminal, a private temporary folder, a
//   private /dev/shm and pseudo-terminals of the command's own; no connection out; secrets
//   unreadable; the workspace readable wherever it lies (a secret folder such as the data folder
//   included); Unix sockets only of its own, in its temporary folder (exec/kernel/socket_places.h);
// - workspace: besides, writes inside the workspace (its `.velta` and its repositories' hooks,
//   info folders and pointers stay read-only; their settings are judged after the command,
//   repository_watch.h), and in the caches and tool homes (safety/places/later_places.h) into a
//   layer of the command's own that is discarded at its end (without a mount namespace they stay
//   read-only and the tools are pointed at a cache of the command's own); network, and Unix
//   sockets in the workspace and its temporary folder, but none of the user's services' (the
//   session bus, systemd, container engines, agents); secrets unreadable unless a person
//   approved this very command;
// - none: the program itself (a person's destructive approval): no namespace, so setuid programs,
//   signals and ptrace work as they do for the user.
// Every limit but none also brings no new privileges (setuid programs gain nothing, root's
// capabilities are dropped) and signals only to the command's own processes, in a pid namespace
// of its own with a /proc of its own (the user's other processes out of view) and a cap on how
// many processes it runs at once; System V IPC and a session keyring of its own; no
// controlling terminal; and a view of the file system in which everything is read-only but
// what the limit writes (exec/kernel/view.h). Whatever the limit, the command's first process is a keeper that dies with the
// program and takes everything the command started with it: as the init of that namespace, or,
// under none, as the subreaper of the command's tree.
//
// Built before the fork (`prepareContainment`), applied in the child with async-signal-safe calls
// only. Safe to use from several threads at once.
#pragma once

#include <linux/filter.h>
#include <stdint.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exec/execution_types.h"
#include "exec/kernel/view.h"
#include "exec/repository_watch.h"
#include "platform/unique_fd.h"
#include "safety/places/credential_places.h"

namespace velta {

// VELTA_CONTAINMENT=off: for the tests that show what each limit holds back; read once.
bool containmentSwitchedOff();

// What the running kernel offers; read once. VELTA_TEST_LANDLOCK_ABI=<n>, for the tests only,
// caps landlockAbi at n, so a newer kernel shows what an older one holds.
struct KernelSupport {
  int landlockAbi = 0;        // 0: none
  bool seccomp = false;
  bool filterArchitecture = false;  // the filter knows this build's architecture's calls
  bool pidNamespaces = false;     // directly, or in a user namespace of our own
  bool mountNamespaces = false;   // idem
  bool needsUserNamespace = false;  // not root: namespaces only inside a user namespace
  // A /proc of the command's own can be mounted in those namespaces (a container that masks
  // parts of its /proc refuses it); only counts where there are pid and mount namespaces.
  bool procOfItsOwn = true;
};
const KernelSupport& kernelSupport();

// Whether a command's Unix sockets can be held to its own: a view of its own that shows no other
// socket (mount and pid namespaces, a /proc of its own), Landlock's scope on abstract sockets (its
// sixth version) and the filter. Where not, the filter refuses every Unix socket.
bool ownUnixSockets(const KernelSupport& kernel);

// What of a limit this kernel cannot hold, one sentence naming each missing feature and what it
// leaves open (or refuses altogether), or nothing when it holds all of it. For `none`, only the
// process tree counts. The second form judges `kernel` instead of this one's.
std::optional<std::string> containmentGap(ExecutionLimit limit);
std::optional<std::string> containmentGap(ExecutionLimit limit, const KernelSupport& kernel);

// Whether the kernel holds `limit` whole: what it lacks, if anything, it refuses altogether
// (moves between folders without Landlock's refer right, truncation by path where the filter
// stands in for Landlock) rather than lets through. The gate leans on the limits only then.
bool containmentHolds(ExecutionLimit limit);
bool containmentHolds(ExecutionLimit limit, const KernelSupport& kernel);

// The line said once a start where something is missing: "The kernel cannot hold <gap>: those
// commands run with the policy gate alone."
std::string containmentNotice(const std::string& gap);

// The caches whose contents the user's tools later build, install or run (crate sources, Go
// modules, jars, hooks, virtual environments, package archives), where `environment` puts them:
// never written in place by a contained command (a layer of its own takes what it writes).
std::vector<std::filesystem::path> codeCaches(const std::filesystem::path& home,
                                              const std::vector<std::string>& environment);

// The files and folders no contained command may read, below `home`, this program's data folder
// and where the command's session variables put them (`session`, in the order of
// CredentialPlaces::movedBy(); the workspace excepted when it lies inside one of them).
// Those missing at launch are kept from appearing by the view (exec/kernel/view.h).
std::vector<std::filesystem::path> secretPlaces(const std::filesystem::path& home,
                                                const std::filesystem::path& dataFolder,
                                                const CredentialPlaces::SessionFolders& session);

// Where the workspace limit writes for a place outside the workspace that a person's yes named:
// the place where it exists, else the nearest folder above it that does, where it really is. None
// for the root and for a folder at, in or above a secret place: those stay as the view holds them.
std::optional<std::string> writableOutside(const std::filesystem::path& place);

// Everything the child needs, made before the fork. Removes its temporary folder when destroyed.
class PreparedContainment {
 public:
  PreparedContainment() = default;
  PreparedContainment(PreparedContainment&&) noexcept;
  PreparedContainment& operator=(PreparedContainment&&) noexcept;
  ~PreparedContainment();

  ExecutionLimit limit = ExecutionLimit::none;
  // Landlock, made for this command from the file system as it is at launch; the keeper adds the
  // devices it mounts. Invalid when not used.
  UniqueFd ruleset;
  uint64_t mountedRights = 0;              // what the ruleset grants on those devices
  std::vector<sock_filter> filter;         // seccomp; empty when not used
  bool dropCapabilities = false;
  bool noNewPrivileges = false;
  bool keeper = false;                     // the command is started by a keeper (containment on)
  int cloneFlags = 0;                      // namespaces for the keeper
  std::string uidMap, gidMap;              // for a user namespace: "<id> <id> 1\n"
  kernel::MountView view;                  // made in the mount namespace, when there is one
  std::filesystem::path temporaryFolder;   // the command's TMPDIR; empty for none
  // Folders the command writes in place of tool homes and caches, kept for the next command, and
  // the folder that holds them, which the view reaches them through.
  std::vector<std::pair<std::string, std::string>> ownFolders;  // and the place each serves
  UniqueFd ownFoldersRoot;
  // The keeper once it has said no process is left: until it has ended, its namespace's mounts
  // still hold the folders above, which wait for that before they serve another command.
  UniqueFd keeperProcess;
  // Workspace limit: the repositories as they were at launch, checked after the command.
  std::shared_ptr<RepositoryWatch> repositories;
};

// Builds what `request` needs for a command whose environment is `environment` (its HOME names
// the home folder whose secrets are kept). `session` is the environment it was made from, before
// the variables shaped like secrets were left out of it: where those move a secret place
// ($AWS_SHARED_CREDENTIALS_FILE), the place is kept all the same. Adds TMPDIR to the environment
// when it makes a private temporary folder. Throws std::system_error when a part the kernel offers
// cannot be built.
PreparedContainment prepareContainment(const ContainmentRequest& request, std::vector<std::string>& environment,
                                       const std::vector<std::string>& session);
// The same for a command given its session's environment whole.
PreparedContainment prepareContainment(const ContainmentRequest& request, std::vector<std::string>& environment);

// How many preparations took the later places' decisions from an earlier one (kept while every
// folder they looked at is as it was): the benchmarks and tests tell a kept one by it.
uint64_t laterPlansReused();

// In the child, after the fork, before execve: only async-signal-safe calls. Under every limit
// but none the command joins a new session keyring of its own. Returns 0, or the errno of the
// step that failed.
int applyContainment(const PreparedContainment& prepared);

// In the command's first process, in its new user namespace: its own ids mapped. Returns 0 or
// the errno.
int enterUserNamespace(const PreparedContainment& prepared);

// In the command's first process, in its new mount namespace: the private devices (granted in
// the ruleset) and the read-only mounts.
int mountProtections(const PreparedContainment& prepared);

}  // namespace velta
