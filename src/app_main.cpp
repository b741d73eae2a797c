// velta-agent-app: the windowed app's program. velta-agent hands over to it, with the same
// arguments, when no command-line mode is asked for and for --run-ui-smoke; it can be started
// directly too.
#include <string>
#include <vector>

#include "app/shell/windowed_app.h"
#include "cli/mode_dispatch.h"
#include "cli/program_entry.h"
#include "exec/after_command.h"
#include "state/ui_smoke.h"

int main(int argc, char** argv) {
  // The API keys leave the environment here too, so no tool's child inherits them.
  velta::Main::prepareProcess();
  const std::vector<std::string> arguments(argv, argv + argc);
  if (velta::hasSwitch(arguments, "--run-ui-smoke")) return velta::runUISmoke(argc, argv);
  const int status = velta::runWindowedApp(argc, argv);
  // What the commands left running ends with the program; what it left behind is checked first.
  velta::finishAfterWork();
  return status;
}
