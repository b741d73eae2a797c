// Starting the built velta-agent as a child process, as a user would, and watching it end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velta::testing {

// HOME, XDG_DATA_HOME (<home>/data) and TMPDIR (<home>) in a fresh folder, a plain PATH, then
// `extra`.
struct AgentSandbox {
  std::filesystem::path home;
  std::vector<std::string> environment;

  explicit AgentSandbox(std::vector<std::string> extra = {});
  std::filesystem::path dataFolder() const { return home / "data" / "VeltaAgent"; }
};

struct AgentProcess {
  pid_t pid = -1;  // -1 when it did not start; `problem` then says why
  std::filesystem::path outFile, errFile;  // unused when standard output went to a descriptor
  std::string problem;

  bool started() const { return pid > 1; }

  std::string out() const;
  std::string err() const;
};

// Starts `program` (the built velta-agent by default) in `folder` with `arguments` and exactly
// `environment`; standard input from /dev/null, standard output and error into files in
// `folder`, or standard output onto `stdoutFd` when one is given.
AgentProcess startAgent(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, int stdoutFd = -1,
                        const std::filesystem::path& program = VELTA_AGENT_BINARY);

struct Finished {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` in a fresh folder with `arguments` and only the given environment, to its end.
Finished runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::filesystem::path& program = VELTA_AGENT_BINARY);

// The exit code; -1 when it ended by a signal, or did not end within `limit`: it is then sent
// SIGTERM, given ten seconds more, and killed when it still has not ended. A pid no process of
// ours can have (one that did not start) is -1 at once: nothing is waited for or signalled.
int waitForExit(pid_t pid, std::chrono::seconds limit);

// The same, with the program's peak resident memory.
struct AgentExit {
  int code = -1;
  long peakKiB = 0;
};
AgentExit waitForExitAndUsage(pid_t pid, std::chrono::seconds limit);

// Whether no process of the group is left within `limit` (a member killed along with the
// shell may wait a moment to be reaped by whichever process adopted it). False at once for a pid no
// group of ours can have.
bool groupEnds(pid_t group, std::chrono::seconds limit);

// The windowed app beside the built velta-agent, and why a test that needs it cannot run: empty
// when it is there.
std::filesystem::path appProgram();
std::string appMissing();

// The folder a run's header names after "  workspace: ".
std::filesystem::path headerWorkspace(const std::string& out);

}  // namespace velta::testing
