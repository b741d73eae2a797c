// velta-agent: the program's entry point.
#include <string>
#include <vector>

#include "cli/program_entry.h"
#include "exec/after_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // The app takes its own keys out of the environment; it must find them there first.
  if (!velta::Main::handsOverToApp(arguments)) velta::Main::prepareProcess();
  const int status = velta::Main::main(arguments);
  // What the commands left running ends with the program; what it left behind is checked first.
  velta::finishAfterWork();
  return status;
}
