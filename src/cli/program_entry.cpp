#include "cli/program_entry.h"

#include <signal.h>

#include "cli/agent_cli.h"
#include "cli/api_keys.h"
#include "cli/app_handover.h"
#include "cli/mode_dispatch.h"
#include "model/provider_id.h"
#include "platform/error_line.h"
#include "platform/taken_environment.h"

namespace velta::Main {

Modes Modes::standard() {
  return Modes{
      .commandLine = [](const std::vector<std::string>& arguments) { return AgentCLI::run(arguments); },
      .uiSmokeRun = handOverToApp,
      .keyImport = [] { return AgentCLI::loadVault() ? AgentCLI::kExitSuccess : AgentCLI::kExitFailure; },
      .windowedApp = handOverToApp,
  };
}

void prepareProcess() {
  takeEnvironmentVariables(allAPIKeyEnvironmentVariables());
  ::signal(SIGPIPE, SIG_IGN);
}

bool handsOverToApp(const std::vector<std::string>& arguments) {
  const ProgramMode mode = chooseProgramMode(arguments);
  return mode == ProgramMode::uiSmokeRun || mode == ProgramMode::windowedApp;
}

int main(const std::vector<std::string>& arguments, const Modes& modes) {
  switch (chooseProgramMode(arguments)) {
    case ProgramMode::commandLine:
      return modes.commandLine(arguments);
    case ProgramMode::uiSmokeRun:
      return modes.uiSmokeRun(arguments);
    case ProgramMode::keyImport:
      return modes.keyImport();
    case ProgramMode::windowedApp:
      break;
  }
  return modes.windowedApp(arguments);
}

}  // namespace velta::Main
