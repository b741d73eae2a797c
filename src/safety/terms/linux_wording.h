// The policy gate's texts that named the other platform, in their Linux form. Kept in one place
// so tests assert the wording the user sees.
#pragma once

#include <string>

namespace velta::wording {

inline constexpr const char* kShutsDownComputer = "Shuts down or restarts the computer.";
inline constexpr const char* kAccessesKeyVault = "Accesses the key vault via security(1).";
inline constexpr const char* kAppleScriptShutsDown =
    "AppleScript shuts down, restarts, or logs out the computer.";

// "Automates a <distribution> application via AppleScript."
std::string appleScriptAutomatesApplication();

}  // namespace velta::wording
