// Which mode a command line asks for. A switch counts when some argument is exactly equal to it
// (case-sensitive, whole string, any position, the program path included); nothing else about
// the list matters here. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velta {

// The program's modes, in the order they are tested.
enum class ProgramMode {
  commandLine,  // --run, --run-mock, --verify or --verify-policy
  uiSmokeRun,   // --run-ui-smoke
  keyImport,    // --load-vault
  windowedApp,  // none of them
};

// The command-line front end's own sub-modes, in the order they are tested.
enum class FrontEndMode {
  verifyPolicy,  // --verify-policy
  verify,        // --verify
  run,           // --run or --run-mock
  none,
};

bool hasSwitch(const std::vector<std::string>& arguments, std::string_view name);

ProgramMode chooseProgramMode(const std::vector<std::string>& arguments);
FrontEndMode chooseFrontEndMode(const std::vector<std::string>& arguments);

// The two usage lines, with the final line feed. The second line's first bracket stands under
// the first dash of "--run".
std::string_view usageText();

}  // namespace velta
