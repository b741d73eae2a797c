// How a shell command's and a script's refusal by the gate begins (the call's result): the command
// never ran. Followed by the refusal's reason. Free of the tool headers, so that views may read it.
#pragma once

#include <string_view>

namespace velta {

inline constexpr std::string_view kCommandNotRunText = "Command not run — denied by the safety policy: ";
inline constexpr std::string_view kScriptNotRunText = "Script not run — denied by the safety policy: ";

}  // namespace velta
