// Handing the process over to the windowed app's program, velta-agent-app, found in the folder of
// this program's own executable. The command line links no Qt; the app does.
//
// Thread rule: call while main's thread is the only one, before anything is taken out of the
// environment: the app gets the arguments and the environment as this process received them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velta::Main {

inline constexpr std::string_view kAppProgramName = "velta-agent-app";

// Replaces this process with the app, passing `arguments` (program path first) unchanged.
// Returns only when that fails: it prints one line naming the path it tried and returns 1.
int handOverToApp(const std::vector<std::string>& arguments);

}  // namespace velta::Main
