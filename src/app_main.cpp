// velta-agent-app: the windowed app's program. velta-agent hands over to it, with the same
// arguments, when no command-line mode is asked for and for --run-ui-smoke; it can be started
// directly too.
#include <string>
#include <vector>

#include "app/shell/windowed_app.h"
#include "cli/mode_dispatch.h"
#include "cli/program_entry.h"
#include "state/ui_smoke.h"

int main(int argc, char** argv) {
  // The API keys leave the environment here too, so no tool's child inherits them.
  velta::Main::prepareProcess();
  const std::vector<std::string> arguments(argv, argv + argc);
  if (velta::hasSwitch(arguments, "--run-ui-smoke")) return velta::runUISmoke(argc, argv);
  return velta::runWindowedApp(argc, argv);
}
