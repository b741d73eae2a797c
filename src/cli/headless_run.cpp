#include "cli/headless_run.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "cli/agent_cli.h"
#include "cli/agent_loop_session.h"
#include "cli/ansi.h"
#include "cli/api_keys.h"
#include "cli/cli_approval_presenter.h"
#include "cli/cli_renderer.h"
#include "cli/line_input.h"
#include "cli/prompt_stream.h"
#include "cli/run_driver.h"
#include "cli/run_header.h"
#include "cli/run_model.h"
#include "cli/run_setup.h"
#include "cli/termination_signals.h"
#include "exec/kernel/containment.h"
#include "exec/said_later.h"
#include "platform/error_line.h"
#include "platform/folder_removal.h"
#include "platform/visible_text.h"
#include "runtime/run_assembly.h"
#include "safety/analysis/shell_analyzer.h"
#include "workspace/workspace_run_lock.h"

namespace velta::AgentCLI {

namespace {

// Hands a termination signal to the run once it has started, and keeps one that came earlier
// so the run is not started at all. Safe from any thread.
class RunCancellation {
 public:
  void cancel() {
    std::lock_guard lock(mutex_);
    source_.request_stop();
    if (session_) session_->cancel();
  }

  // While the returned guard lives, a signal cancels `session`; one taken earlier does at once.
  [[nodiscard]] auto attach(RunSession& session) {
    {
      std::lock_guard lock(mutex_);
      session_ = &session;
      if (source_.stop_requested()) session.cancel();
    }
    auto detach = [this](RunCancellation*) {
      std::lock_guard lock(mutex_);
      session_ = nullptr;
    };
    return std::unique_ptr<RunCancellation, decltype(detach)>(this, detach);
  }

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::mutex mutex_;
  std::stop_source source_;
  // Guarded by mutex.
  RunSession* session_ = nullptr;
};

constexpr std::string_view kCancelledBeforeStart = "Cancelled before the run started.";

// A folder removed with everything in it when the run is over (none: nothing to remove).
struct ScratchFolder {
  std::filesystem::path path;
  ~ScratchFolder() {
    if (path.empty()) return;
    // By descriptor, stopping at mounts: a job the run's command left may still swap a folder for
    // a link, or close one.
    const std::vector<LeftBehind> left = removeFolderTree(path, ClosedFolders::opened);
    if (!left.empty()) writeErrorLine("The run's scratch folder was not removed whole: " + leftBehindText(left));
  }
};

// What checks after commands in the workspace said when nobody heard it (at the program's end) and
// what they could not undo, also in an earlier run of the program, before anything runs there;
// from then on to the program's end, what a check says once no command's output can carry it.
void sayChecksOnStandardError(const std::string& workspace) {
  for (const std::string& line : saidLater::beforeNextCommand(workspace)) writeErrorLine(visibleText(line));
  static const int listening = saidLater::listen([](const std::string& place, const std::string& line) {
    writeErrorLine(visibleText("After a command in " + place + ": " + line));
    return true;
  });
  (void)listening;
}

}  // namespace

int runAgent(const RunOptions& options) {
  // First, while this is still the only thread: every thread started later inherits the mask.
  // The watcher is in place before anything is opened, so no file can keep a signal waiting.
  blockTerminationSignals();
  RunCancellation cancellation;
  TerminationSignalWatcher watcher([&](int) { cancellation.cancel(); });
  const Ansi ansi = Ansi::detect();
  // Skipped, but never silently: a misspelt option would otherwise change the run unseen.
  for (const std::string& argument : options.ignored) writeErrorLine(ignoredArgumentLine(argument));
  const auto gap = containmentGap(ExecutionLimit::workspace);
  if (gap) writeErrorLine(containmentNotice(*gap));
  ShellCommandAnalyzer::setLimitsHeld(containmentHolds(ExecutionLimit::workspace));

  auto chosen = chooseRunModel(options, [](ProviderID provider) { return lookUpAPIKey(provider); });
  if (const auto* refusal = std::get_if<RunRefusal>(&chosen)) {
    writeErrorLine(refusal->message);
    return kExitUsage;
  }
  RunModel& runModel = std::get<RunModel>(chosen);

  // A mock run's own data folder only keeps it away from the user's rules; it goes with the run.
  const PersistenceService persistence = runPersistence(options);
  ScratchFolder scratchRoot{options.mock ? persistence.rootDirectory() : std::filesystem::path()};
  // Made before the engine, whose presenter writes to it, and gone after it.
  PromptStream prompts(std::cout, std::cerr, STDOUT_FILENO, STDIN_FILENO);
  // The approval card is printed after the events before it, never between them.
  const auto shown = std::make_shared<EventsShown>();
  std::shared_ptr<PolicyEngine> policy;
  try {
    policy = makeRunPolicy(options.mode,
                           std::make_shared<CLIApprovalPresenter>(options.autoApprove, options.allowDestructive, ansi,
                                                                  shown, standardInputLines(), prompts.stream()),
                           persistence);
  } catch (const PolicyRulesError& error) {
    writeErrorLine(error.what());
    return kExitFailure;
  }

  std::shared_ptr<WorkspaceManager> workspace;
  try {
    workspace = prepareWorkspace(options);
  } catch (const std::exception& error) {
    writeErrorLine(std::string("Could not prepare the workspace: ") + error.what());
    return kExitFailure;
  }
  // Held until the run has ended.
  std::optional<WorkspaceRunLock> runLock;
  try {
    runLock.emplace(WorkspaceRunLock::take(workspace->root()));
  } catch (const WorkspaceBusyError& error) {
    writeErrorLine(error.what());
    return kExitFailure;
  } catch (const std::exception& error) {
    writeErrorLine(std::string("Could not prepare the workspace: ") + error.what());
    return kExitFailure;
  }
  const std::string workspacePath = workspace->root().string();

  const AIModel model = runModel.model;
  std::unique_ptr<AgentLoop> loop = assembleRun({std::move(runModel.model), std::move(runModel.client),
                                                 std::move(runModel.apiKey), std::move(workspace), std::move(policy),
                                                 runConfiguration(options)})
                                         .loop;
  if (cancellation.token().stop_requested()) {
    writeErrorLine(std::string(kCancelledBeforeStart));
    return kExitFailure;
  }
  printRunHeader(std::cout, ansi, {options.task, model, options.mode, options.autoApprove, workspacePath});
  sayChecksOnStandardError(workspacePath);
  CLIRenderer renderer(ansi);
  AgentLoopSession session(*loop, loop->run(options.task));
  auto attached = cancellation.attach(session);
  return driveRun(session, renderer,
                  {ansi, options.autoApprove, workspacePath, shown.get(), &prompts.stream(), prompts.apart()},
                  *standardInputLines(), std::cout, cancellation.token());
}

}  // namespace velta::AgentCLI
