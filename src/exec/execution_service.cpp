#include "exec/execution_service.h"

#include <poll.h>
#include <sys/syscall.h>

#include <chrono>

#include "exec/after_command.h"
#include "exec/child_environment.h"
#include "exec/child_launch.h"
#include "exec/kernel/path_text.h"
#include "exec/process_supervisor.h"
#include "exec/repository_watch.h"
#include "exec/workspace_modes.h"

namespace velta {

namespace {

// How long a result waits for the command's last process once its first has ended: the keeper
// leaves as soon as nothing is left, so only background jobs make the check wait longer, and
// their checks run when they end.
constexpr int kLastProcessWaitMilliseconds = 1000;

void say(ExecutionResult& result, const OutputCallback& onOutput, const std::string& line) {
  const std::string text = (result.combinedOutput.empty() || result.combinedOutput.back() == '\n' ? "" : "\n") + line + "\n";
  result.stderr_ += text;
  result.combinedOutput += text;
  if (onOutput) onOutput(ToolOutputChunk::ofNote(line));
}

}  // namespace

ExecutionService::ExecutionService(ExecutionConfiguration configuration, EnvironmentSource environment)
    : configuration_(configuration),
      environment_(environment ? std::move(environment) : EnvironmentSource(processEnvironment)) {}

ExecutionResult ExecutionService::runProcess(const std::string& executablePath,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& cwd,
                                             std::optional<double> timeout,
                                             const OutputCallback& onOutput, std::stop_token stop,
                                             const ContainmentRequest& containment) {
  if (stop.stop_requested()) {
    ExecutionResult result;
    result.termination = ExecutionTermination::cancelled();
    return result;
  }
  // What earlier commands left is judged before this one runs; where it could not be undone,
  // the program itself runs nothing there.
  runDueAfterWork();
  std::vector<std::string> earlier;
  bool earlierUnrestored = false;
  {
    std::lock_guard lock(later_->mutex);
    earlier.swap(later_->lines);
    earlierUnrestored = std::exchange(later_->unrestored, false);
  }
  const std::string workspace = kernel::realPath(containment.workspace).value_or(containment.workspace.native());
  if (containment.limit == ExecutionLimit::none && !containment.workspace.empty()) {
    if (auto stuck = RepositoryWatch::unrestoredIn(workspace)) {
      throw ExecutionLaunchError("Could not launch " + executablePath + ": " + *stuck);
    }
  }
  std::vector<std::string> environment;
  {
    std::lock_guard lock(mutex_);
    environment = childEnvironment(environment_(), cwd, containment.approvedByPerson);
  }
  SupervisionLimits limits;
  limits.timeout = timeout.value_or(configuration_.defaultTimeout);
  limits.killGracePeriod = configuration_.killGracePeriod;
  limits.outputLimit = configuration_.capturedOutputLimit > 0 ? size_t(configuration_.capturedOutputLimit) : 0;

  auto started = std::chrono::steady_clock::now();
  std::shared_ptr<PreparedContainment> prepared;
  const std::vector<std::string> environmentAsGiven = environment;
  // Each preparation is whole and its own: one given up removes what it made when it goes.
  auto prepare = [&] {
    environment = environmentAsGiven;
    try {
      prepared = std::make_shared<PreparedContainment>(prepareContainment(containment, environment));
    } catch (const std::system_error& error) {
      throw ExecutionLaunchError("Could not launch " + executablePath + ": cannot contain the command: " + error.what());
    }
  };
  prepare();
  // A command that may write in the workspace may also change its folders' modes: held from here.
  std::shared_ptr<WorkspaceModes> modes;
  if (containment.limit == ExecutionLimit::workspace && !containment.workspace.empty()) {
    modes = WorkspaceModes::take(workspace);
  }
  // The view names places as they were when it was prepared; one that another program removed
  // before the command's namespaces were made fails the launch before anything of the command
  // ran, so it is prepared afresh from what is there now, a few times at most.
  std::optional<LaunchedChild> launched;
  for (int attempt = 1; !launched; ++attempt) {
    try {
      launched.emplace(launchChild(executablePath, arguments, cwd, environment, *prepared));
    } catch (const ExecutionLaunchError& error) {
      if (!error.placeGone() || attempt == 3) throw;
      prepare();
    }
  }
  LaunchedChild child = std::move(*launched);
  // Taken before the keeper can be reaped, so it names that process whatever happens to its pid.
  UniqueFd keeper(prepared->keeper ? int(::syscall(SYS_pidfd_open, child.pid, 0)) : -1);
  ExecutionResult result = superviseChild(std::move(child), limits, onOutput, stop, started);
  for (const std::string& line : earlier) say(result, onOutput, line);
  result.leftUnrestored = earlierUnrestored;

  if (keeper.valid()) {
    pollfd waited{keeper.get(), POLLIN, 0};
    while (::poll(&waited, 1, kLastProcessWaitMilliseconds) < 0 && errno == EINTR) {
    }
  }
  auto outcome = std::make_shared<RepositoryWatch::Outcome>();
  pollfd ended{keeper.get(), POLLIN, 0};
  const bool now = !keeper.valid() || ::poll(&ended, 1, 0) > 0;
  std::shared_ptr<LaterNotes> later = now ? nullptr : later_;
  // The temporary folder goes with the last holder of `prepared`: after the last process that
  // could use it.
  afterLastProcess(std::move(keeper), [prepared, modes, outcome, later] {
    // The folders' modes first: the checks below reach the repositories through them.
    if (modes) {
      const WorkspaceModes::Outcome put = modes->check();
      outcome->lines = put.lines;
      outcome->restored = put.restored;
    }
    if (prepared->repositories) {
      RepositoryWatch::Outcome checked = prepared->repositories->check();
      outcome->lines.insert(outcome->lines.end(), checked.lines.begin(), checked.lines.end());
      outcome->restored = outcome->restored && checked.restored;
    }
    prepared->repositories.reset();
    // First: a stand-in still as made is no place that appeared.
    kernel::removeStandInsMade(prepared->view);
    for (std::string& line : kernel::setAsideWhatAppeared(prepared->view)) outcome->lines.push_back(std::move(line));
    if (!later) return;
    std::lock_guard lock(later->mutex);
    later->lines.insert(later->lines.end(), outcome->lines.begin(), outcome->lines.end());
    later->unrestored = later->unrestored || !outcome->restored;
  }, this);
  if (now) {
    for (const std::string& line : outcome->lines) say(result, onOutput, line);
    result.leftUnrestored = result.leftUnrestored || !outcome->restored;
  }
  return result;
}

bool ExecutionService::awaitLastProcesses(std::chrono::milliseconds within) { return awaitAfterWork(this, within); }

}  // namespace velta
