#include "cli/mode_dispatch.h"

#include <algorithm>

namespace velta {

bool hasSwitch(const std::vector<std::string>& arguments, std::string_view name) {
  return std::ranges::any_of(arguments, [name](const std::string& argument) { return argument == name; });
}

ProgramMode chooseProgramMode(const std::vector<std::string>& arguments) {
  for (std::string_view name : {"--run", "--run-mock", "--verify", "--verify-policy"}) {
    if (hasSwitch(arguments, name)) return ProgramMode::commandLine;
  }
  if (hasSwitch(arguments, "--run-ui-smoke")) return ProgramMode::uiSmokeRun;
  if (hasSwitch(arguments, "--load-vault")) return ProgramMode::keyImport;
  return ProgramMode::windowedApp;
}

FrontEndMode chooseFrontEndMode(const std::vector<std::string>& arguments) {
  if (hasSwitch(arguments, "--verify-policy")) return FrontEndMode::verifyPolicy;
  if (hasSwitch(arguments, "--verify")) return FrontEndMode::verify;
  if (hasSwitch(arguments, "--run") || hasSwitch(arguments, "--run-mock")) return FrontEndMode::run;
  return FrontEndMode::none;
}

std::string_view usageText() {
  return "Usage: velta-agent --run \"<task>\" [--model <id | provider/id>] [--mode manual|guarded|autonomous]\n"
         "                   [--workspace <path>] [--max-steps N] [--yes] [--allow-destructive]\n";
}

}  // namespace velta
