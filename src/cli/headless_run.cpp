#include "cli/headless_run.h"

#include "cli/agent_cli.h"
#include "cli/ansi.h"
#include "cli/api_keys.h"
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
  (void)ansi;
  (void)runModel;
  // The agent loop plugs in here.
  writeErrorLine("The headless run is not available in this build yet.");
  return kExitFailure;
}

}  // namespace velta::AgentCLI
