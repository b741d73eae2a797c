// velta-agent-app: the windowed app's program. velta-agent hands over to it, with the same
// arguments, when no command-line mode is asked for and for --run-ui-smoke; it can be started
// directly too.
#include <iostream>
#include <string>
#include <vector>

#include "cli/agent_cli.h"
#include "cli/mode_dispatch.h"
#include "cli/program_entry.h"
#include "state/ui_smoke.h"

int main(int argc, char** argv) {
  // The API keys leave the environment here too, so no tool's child inherits them.
  velta::Main::prepareProcess();
  const std::vector<std::string> arguments(argv, argv + argc);
  if (velta::hasSwitch(arguments, "--run-ui-smoke")) return velta::runUISmoke(argc, argv);
  // Until the windowed app lands: what the command line said when asked for no mode.
  std::cerr << "The windowed app is not part of this build; use one of the command-line modes.\n"
            << velta::usageText() << std::flush;
  return velta::AgentCLI::kExitUsage;
}
