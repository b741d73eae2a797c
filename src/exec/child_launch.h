// Starting one child process: fork and execve with its standard output and error on pipes and its
// standard input on the null device, as leader of its own process group. Private to the
// execution service. Safe to call from several threads at once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velta {

struct LaunchedChild {
  pid_t pid = -1;  // also the id of the child's process group
  UniqueFd stdoutRead;
  UniqueFd stderrRead;
};

// Returns once the child runs the executable. Throws ExecutionLaunchError
// ("Could not launch <path>: <reason>") when the pipes, the fork, the working folder or the
// execve fail; nothing is left running then.
LaunchedChild launchChild(const std::string& executablePath, const std::vector<std::string>& arguments,
                          const std::filesystem::path& cwd, const std::vector<std::string>& environment);

}  // namespace velta
