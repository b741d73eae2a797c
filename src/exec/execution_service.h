// ExecutionService: runs the child processes of one agent run (the shell's `/bin/bash -lc
// <command>`, the script interpreter) and keeps each one bounded: in time (a timeout, then
// SIGTERM to its whole process group and SIGKILL after the grace period; the same on a stop
// request), in memory (each capture holds at most `capturedOutputLimit` characters, while every
// line still goes out live), and in its surroundings (its own working folder, stdin from the null
// device, the program's environment plus PWD and VELTA_AGENT=1, without the providers' API keys).
//
// Thread rule: runProcess may be called from several threads at once; each call blocks its
// thread until its process has ended and its output is drained, and the processes run in
// parallel. The output callback is called on the calling thread, one chunk of lines at a time, in
// the order read; it must not throw. It may block to hold a flooding command back (the command
// then waits on its full pipe, as it would writing to a slow terminal); a stop request must end
// such a wait, and a timeout that falls due during it takes effect when it ends.
//
// Outcomes: a result whose termination is `exited(status)`, `timedOut` or `cancelled`; a call
// whose stop token is already requested returns the empty `cancelled` result without starting
// anything; a launch that fails throws ExecutionLaunchError and emits no chunk. A timeout of 0 or
// below (or NaN) stops the process at once; one above 10^9 s counts as none.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "exec/kernel/containment.h"
#include "exec/execution_types.h"
#include "exec/output_collector.h"

namespace velta {

class ExecutionService {
 public:
  // Where the program's own environment comes from ("NAME=value" entries); tests replace it.
  using EnvironmentSource = std::function<std::vector<std::string>()>;

  explicit ExecutionService(ExecutionConfiguration configuration = {},
                            EnvironmentSource environment = nullptr);

  const ExecutionConfiguration& configuration() const { return configuration_; }

  // `arguments` excludes the program name; `timeout` in seconds, absent for the default.
  // `containment` is what the kernel holds the command to. Under the workspace limit, what the
  // command leaves in the repositories git may enter is checked once its last process has ended
  // (repository_watch.h): before the call returns when nothing of it is left running by then,
  // else when its background jobs end, and said in the next call's output. Its private temporary
  // folder goes at the same time. A launch without limit fails while such a check could not undo
  // something in the workspace.
  // Waits until the background jobs of this service's commands have ended by themselves and what
  // they left has been checked (said in the next call's output), or `within` has passed; returns
  // whether none is left.
  bool awaitLastProcesses(std::chrono::milliseconds within = std::chrono::milliseconds::max());

  ExecutionResult runProcess(const std::string& executablePath, const std::vector<std::string>& arguments,
                             const std::filesystem::path& cwd, std::optional<double> timeout,
                             const OutputCallback& onOutput, std::stop_token stop = {},
                             const ContainmentRequest& containment = {});

 private:
  const ExecutionConfiguration configuration_;
  const EnvironmentSource environment_;
  // Guarded by mutex: the calls of the environment source (the service's one serialised step).
  // Never held while a process runs.
  std::mutex mutex_;
  // What checks that ran after a call's return said, for the next call's output.
  struct LaterNotes {
    std::mutex mutex;
    std::vector<std::string> lines;  // Guarded by mutex.
    bool unrestored = false;         // Guarded by mutex.
  };
  const std::shared_ptr<LaterNotes> later_ = std::make_shared<LaterNotes>();
};

}  // namespace velta
