// Starting one child process: fork and execve with its standard output and error on pipes and its
// standard input on the null device, as leader of its own process group, held by its containment.
// Private to the execution service. Safe to call from several threads at once.
//
// A contained command's first process is its keeper (keeper.h), which starts the command and says
// how it ended. In a pid namespace of its own, the command also sees only its own processes (a
// /proc of that namespace) and may have at most kCommandProcessCap (execution_types.h) tasks,
// processes and their threads alike: the keeper ends them all past it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exec/keeper.h"
#include "exec/kernel/containment.h"
#include "platform/unique_fd.h"

namespace velta {

struct LaunchedChild {
  pid_t pid = -1;  // also the id of the child's process group; the keeper when there is one
  UniqueFd stdoutRead;
  UniqueFd stderrRead;
  // With a keeper: KeeperReport records, the command's end among them; the end of the pipe
  // without that one means the keeper itself was killed.
  UniqueFd ended;
  // The keeper has no pid namespace (no limit): it ends the command's whole tree on SIGUSR2,
  // which is how a stop ends what left the process group.
  bool keeperSweeps = false;
  // The limit's pid namespace is there but the kernel refused its /proc (a container that masks
  // parts of its own): the command runs, and sees the user's other processes.
  bool otherProcessesVisible = false;
};

// Returns once the child runs the executable. Throws ExecutionLaunchError
// ("Could not launch <path>: <reason>") when the pipes, the launching thread, the fork, the
// working folder, the containment or the execve fail (the system out of processes included);
// nothing is left running then.
LaunchedChild launchChild(const std::string& executablePath, const std::vector<std::string>& arguments,
                          const std::filesystem::path& cwd, const std::vector<std::string>& environment,
                          const PreparedContainment& containment = {});

// A keeper still running once its command's result is in (background processes): reaped by a
// later launch once it has ended.
void keepUntilEnded(pid_t keeper);
// Reaps the keepers that have ended since.
void reapEndedKeepers();

}  // namespace velta
