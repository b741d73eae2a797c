// velta-agent: the program's entry point.
#include <string>
#include <vector>

#include "cli/program_entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // The app takes its own keys out of the environment; it must find them there first.
  if (!velta::Main::handsOverToApp(arguments)) velta::Main::prepareProcess();
  return velta::Main::main(arguments);
}
