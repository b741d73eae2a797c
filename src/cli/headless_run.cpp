#include "cli/headless_run.h"

#include <iostream>

#include "cli/agent_cli.h"
#include "cli/agent_loop_session.h"
#include "cli/ansi.h"
#include "cli/api_keys.h"
#include "cli/cli_renderer.h"
#include "cli/line_input.h"
#include "cli/run_assembly.h"
#include "cli/run_driver.h"
#include "cli/run_header.h"
#include "cli/run_model.h"
#include "cli/run_setup.h"
#include "cli/termination_signals.h"
#include "platform/error_line.h"

namespace velta::AgentCLI {

int runAgent(const RunOptions& options) {
  // First, while this is still the only thread: every thread started later inherits the mask.
  blockTerminationSignals();
  const Ansi ansi = Ansi::detect();

  auto chosen = chooseRunModel(options, [](ProviderID provider) { return resolveAPIKey(provider); });
  if (const auto* refusal = std::get_if<RunRefusal>(&chosen)) {
    writeErrorLine(refusal->message);
    return kExitUsage;
  }
  RunModel& runModel = std::get<RunModel>(chosen);

  std::shared_ptr<WorkspaceManager> workspace;
  try {
    workspace = prepareWorkspace(options);
  } catch (const std::exception& error) {
    writeErrorLine(std::string("Could not prepare the workspace: ") + error.what());
    return kExitFailure;
  }
  const std::string workspacePath = workspace->root().string();

  const AIModel model = runModel.model;
  std::unique_ptr<AgentLoop> loop = assembleRun(options, std::move(runModel), std::move(workspace), ansi);
  printRunHeader(std::cout, ansi, {options.task, model, options.mode, options.autoApprove, workspacePath});
  CLIRenderer renderer(ansi);
  AgentLoopSession session(*loop, loop->run(options.task));

  // Started once the run is: a signal that came earlier waits, blocked, and is taken now.
  std::stop_source cancelled;
  TerminationSignalWatcher watcher([&](int) {
    cancelled.request_stop();
    session.cancel();
  });
  return driveRun(session, renderer, {ansi, options.autoApprove, workspacePath}, *standardInputLines(), std::cout,
                  cancelled.get_token());
}

}  // namespace velta::AgentCLI
