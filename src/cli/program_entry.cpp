#include "cli/program_entry.h"

#include <signal.h>

#include <iostream>

#include "cli/agent_cli.h"
#include "cli/api_keys.h"
#include "cli/mode_dispatch.h"
#include "model/provider_id.h"
#include "platform/error_line.h"
#include "platform/taken_environment.h"

namespace velta::Main {

Modes Modes::standard() {
  return Modes{
      .commandLine = [](const std::vector<std::string>& arguments) { return AgentCLI::run(arguments); },
      // The UI smoke run plugs in here once the application state layer is built.
      .uiSmokeRun =
          [] {
            writeErrorLine("The UI smoke run is not part of this build.");
            return AgentCLI::kExitFailure;
          },
      .keyImport = [] { return AgentCLI::loadVault() ? AgentCLI::kExitSuccess : AgentCLI::kExitFailure; },
      // The windowed app plugs in here once it is built.
      .windowedApp =
          [](const std::vector<std::string>&) {
            std::cerr << "The windowed app is not part of this build; use one of the command-line modes.\n"
                      << usageText() << std::flush;
            return AgentCLI::kExitUsage;
          },
  };
}

void prepareProcess() {
  takeEnvironmentVariables(allAPIKeyEnvironmentVariables());
  ::signal(SIGPIPE, SIG_IGN);
}

int main(const std::vector<std::string>& arguments, const Modes& modes) {
  switch (chooseProgramMode(arguments)) {
    case ProgramMode::commandLine:
      return modes.commandLine(arguments);
    case ProgramMode::uiSmokeRun:
      return modes.uiSmokeRun();
    case ProgramMode::keyImport:
      return modes.keyImport();
    case ProgramMode::windowedApp:
      break;
  }
  return modes.windowedApp(arguments);
}

}  // namespace velta::Main
