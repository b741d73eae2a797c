// What the running machine offers that the agent's texts mention: the kernel's release and
// whether the AppleScript interpreter exists. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta {

// The one place the interpreter's default location is set; the AppleScript tool runs the
// interpreter found here unless it is given another path.
inline constexpr std::string_view kDefaultAppleScriptInterpreter = "/usr/bin/osascript";

// The kernel's release as uname(2) reports it ("6.1.0-18-amd64"), or "unknown".
std::string kernelRelease();

// True when `path` names a regular file that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace velta
