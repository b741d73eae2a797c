// The records of one child-process run: the service's fixed configuration, how a run ended, what
// it brought back, and the error of a launch that failed. Plain values; safe to copy between
// threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/execution_limit.h"

namespace velta {

struct ExecutionConfiguration {
  double defaultTimeout = 120.0;       // seconds, for a call that gives none
  double killGracePeriod = 3.0;        // seconds between SIGTERM and SIGKILL
  int64_t capturedOutputLimit = 200000;  // characters per capture

  // What a run is built with: the run's per-command timeout when it has one, else 120 s.
  static ExecutionConfiguration standard(std::optional<double> perCommandTimeout = std::nullopt);
  friend bool operator==(const ExecutionConfiguration&, const ExecutionConfiguration&) = default;
};

struct ContainmentRequest {
  ExecutionLimit limit = ExecutionLimit::none;
  std::filesystem::path workspace;  // the folder a workspace limit may write; the working folder
  bool approvedByPerson = false;    // any limit: keeps the secret-shaped variables (child_environment.h)
  // Places outside the workspace a workspace limit writes too (what a person's yes named): each
  // itself where it exists, else the nearest folder above it that does.
  std::vector<std::filesystem::path> alsoWritable;
  friend bool operator==(const ContainmentRequest&, const ContainmentRequest&) = default;
};

struct ExecutionTermination {
  enum class Kind { exited, timedOut, cancelled };

  Kind kind = Kind::exited;
  int32_t status = 0;  // only for `exited`

  static ExecutionTermination exited(int32_t status) { return {Kind::exited, status}; }
  static ExecutionTermination timedOut() { return {Kind::timedOut, 0}; }
  static ExecutionTermination cancelled() { return {Kind::cancelled, 0}; }
  friend bool operator==(const ExecutionTermination&, const ExecutionTermination&) = default;
};

// The most processes a command run under a limit may have at once, each of their threads counted
// as one: far above what a build or a test runner starts, far below what leaves the system
// without processes. Past it, a command (a fork bomb, a thread bomb) is ended.
constexpr int kCommandProcessCap = 1024;

struct ExecutionResult {
  ExecutionTermination termination;
  // The exit status, or the signal's number for a process ended by a signal; absent when the
  // process never ran.
  std::optional<int32_t> exitCode;
  // `stdout` and `stderr` are macros of the C library, hence the trailing underscore.
  std::string stdout_;        // capped
  std::string stderr_;        // capped
  std::string combinedOutput;  // both streams in read order, capped, then the truncation note
  bool wasTruncated = false;
  double duration = 0;  // seconds, from just before the launch to the end of the drain
  // Its processes went past kCommandProcessCap and were all ended.
  bool endedAtProcessCap = false;
  // The limit could not keep the user's other processes out of its view (child_launch.h).
  bool otherProcessesVisible = false;
  // A check after the command (repository_watch.h) could not undo what it left: the step fails.
  bool leftUnrestored = false;
  // What the program said of the command beside its output (the checks after it, what earlier
  // commands left), one line each; `combinedOutput` ends with them too.
  std::vector<std::string> notes = {};
  // The git settings this command set that its check undid, as "<key> in <file>": a person may
  // keep them by running it once more with no limit.
  std::vector<std::string> settingsUndone = {};
};

// A child process that could not be started; what() is the whole message,
// "Could not launch <path>: <reason>".
class ExecutionLaunchError : public std::runtime_error {
 public:
  explicit ExecutionLaunchError(std::string reason, bool placeGone = false)
      : std::runtime_error(std::move(reason)), placeGone_(placeGone) {}
  std::string reason() const { return what(); }
  // The command's view could not be made because a place it names went away meanwhile (another
  // program removed it): nothing of the command ran, and a launch prepared afresh may succeed.
  bool placeGone() const { return placeGone_; }

 private:
  bool placeGone_ = false;
};

}  // namespace velta
