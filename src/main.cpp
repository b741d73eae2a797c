// velta-agent: the program's entry point.
#include <string>
#include <vector>

#include "cli/program_entry.h"

int main(int argc, char** argv) {
  velta::Main::prepareProcess();
  std::vector<std::string> arguments(argv, argv + argc);
  return velta::Main::main(arguments);
}
