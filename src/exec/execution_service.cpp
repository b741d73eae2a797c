#include "exec/execution_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "exec/after_command.h"
#include "exec/child_environment.h"
#include "exec/child_launch.h"
#include "exec/command_aftermath.h"
#include "exec/keeper.h"
#include "exec/kernel/path_text.h"
#include "exec/process_supervisor.h"
#include "exec/repository_watch.h"
#include "exec/said_later.h"
#include "exec/workspace_modes.h"
#include "platform/folders.h"

namespace velta {

namespace {

// How long a result waits for the command's last process once its first has ended: the keeper
// leaves as soon as nothing is left, so only background jobs make the check wait longer, and
// their checks run when they end.
constexpr int kLastProcessWaitMilliseconds = 1000;

// Whether no process of the command is left within `milliseconds`: its keeper has said so (the
// kernel may still be taking its namespaces down) or has ended.
bool lastProcessEnded(int keeper, KeeperAfterResult& after, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!after.noneLeft) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd watched[2] = {{keeper, POLLIN, 0}, {after.reports.valid() ? after.reports.get() : -1, POLLIN, 0}};
    const int ready = ::poll(watched, 2, int(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (watched[0].revents != 0) return true;
    KeeperReport report;
    const ssize_t got = ::read(after.reports.get(), &report, sizeof report);
    if (got == ssize_t(sizeof report)) {
      after.noneLeft = report.kind == KeeperReport::Kind::noneLeft;
    } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      // Gone without a word (killed): its own end says when its processes are.
      after.reports.reset();
    }
  }
  return true;
}

// Each setting once, in the order first undone.
void addUndone(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& setting : from) {
    if (std::find(to.begin(), to.end(), setting) == to.end()) to.push_back(setting);
  }
}

void say(ExecutionResult& result, const OutputCallback& onOutput, const std::string& line) {
  const std::string text = (result.combinedOutput.empty() || result.combinedOutput.back() == '\n' ? "" : "\n") + line + "\n";
  result.stderr_ += text;
  result.combinedOutput += text;
  result.notes.push_back(line);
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
  // What a check there could not undo, also in an earlier run of the program, is said before
  // every command there until a check has nothing left it could not undo; so is what a check said
  // when nobody was there to hear it (at the program's end).
  std::vector<std::string> stored;
  if (!containment.workspace.empty()) stored = saidLater::beforeNextCommand(workspace, earlier);
  if (containment.limit == ExecutionLimit::none && !containment.workspace.empty()) {
    std::optional<std::string> stuck = RepositoryWatch::unrestoredIn(workspace);
    if (!stuck) {
      const std::vector<std::string> kept = saidLater::unrestored(workspace);
      if (!kept.empty()) stuck = kept.front();
    }
    if (stuck) throw ExecutionLaunchError("Could not launch " + executablePath + ": " + *stuck);
  }
  std::vector<std::string> session, environment;
  {
    std::lock_guard lock(mutex_);
    session = environment_();
    environment = childEnvironment(session, cwd, containment.approvedByPerson);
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
      prepared = std::make_shared<PreparedContainment>(prepareContainment(containment, environment, session));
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
  const int keeperStop = child.keeperSweeps ? SIGUSR2 : SIGKILL;
  KeeperAfterResult keeperAfter;
  auto aftermath = std::make_shared<CommandAftermath>(prepared, std::move(modes), workspace, this);
  // A long line holds a window open as long as a job does: what it leaves live in place is judged
  // every so often while it runs too, and said with its result.
  struct Held {
    std::mutex mutex;
    CommandAftermath::Outcome found;  // Guarded by mutex.
  };
  auto held = std::make_shared<Held>();
  std::optional<RoundsWhile> rounds;
  if (aftermath->judgesMeanwhile()) {
    rounds.emplace([aftermath, held] {
      CommandAftermath::Outcome found = aftermath->meanwhile(true);
      std::lock_guard lock(held->mutex);
      held->found.lines.insert(held->found.lines.end(), found.lines.begin(), found.lines.end());
      addUndone(held->found.settingsUndone, found.settingsUndone);
    });
  }
  ExecutionResult result = superviseChild(std::move(child), limits, onOutput, stop, started, &keeperAfter);
  rounds.reset();
  for (const std::string& line : stored) say(result, onOutput, line);
  for (const std::string& line : earlier) say(result, onOutput, line);
  result.leftUnrestored = earlierUnrestored;
  {
    std::lock_guard lock(held->mutex);
    for (const std::string& line : held->found.lines) say(result, onOutput, line);
    result.settingsUndone = std::move(held->found.settingsUndone);
  }

  const bool now = !keeper.valid() || lastProcessEnded(keeper.get(), keeperAfter, kLastProcessWaitMilliseconds);
  // Unread from here: a keeper whose jobs go on must never block on a full pipe.
  keeperAfter.reports.reset();
  // The check runs now; what the namespaces' mounts still hold waits for the keeper's end.
  if (now) prepared->keeperProcess = std::move(keeper);
  // The aftermath's alone from here: the preparation goes with its last step.
  prepared.reset();
  std::shared_ptr<LaterNotes> later = now ? nullptr : later_;
  // Jobs still run: what they have left live so far is judged now, and again every so often.
  if (!now) {
    CommandAftermath::Outcome found = aftermath->meanwhile();
    for (const std::string& line : found.lines) say(result, onOutput, line);
    addUndone(result.settingsUndone, found.settingsUndone);
  }
  auto meanwhile = [aftermath, later, workspace] {
    const std::vector<std::string> lines = aftermath->meanwhile().lines;
    if (lines.empty()) return;
    for (const std::string& line : lines) saidLater::say(workspace, line);
    std::lock_guard lock(later->mutex);
    later->lines.insert(later->lines.end(), lines.begin(), lines.end());
  };
  afterLastProcess(std::move(keeper), [aftermath, later, workspace] {
    aftermath->run();
    if (!later) return;
    // No result waits for these lines: whoever shows the program's words says them now, and the
    // next command's output again, for the model.
    const CommandAftermath::Outcome& outcome = aftermath->outcome();
    for (const std::string& line : outcome.lines) saidLater::say(workspace, line);
    std::lock_guard lock(later->mutex);
    later->lines.insert(later->lines.end(), outcome.lines.begin(), outcome.lines.end());
    later->unrestored = later->unrestored || !outcome.restored;
  }, this, keeperStop, later ? std::function<void()>(meanwhile) : std::function<void()>());
  if (now) {
    // Ended already: the aftermath ran on this thread, before afterLastProcess returned.
    const CommandAftermath::Outcome& outcome = aftermath->outcome();
    for (const std::string& line : outcome.lines) say(result, onOutput, line);
    result.leftUnrestored = result.leftUnrestored || !outcome.restored;
    addUndone(result.settingsUndone, outcome.settingsUndone);
  }
  return result;
}

bool ExecutionService::awaitLastProcesses(std::chrono::milliseconds within) { return awaitAfterWork(this, within); }

}  // namespace velta
