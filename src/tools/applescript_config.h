// Where the AppleScript interpreter is looked for: one place for the whole program. The
// AppleScript tool runs the interpreter found here, and the system prompt asks whether one is
// there. On most Linux machines none is, and the tool then answers with its launch failure.
//
// Thread rule: safe from any thread. Set the path once at start-up (tests point it at a stub
// script); tools made afterwards use the new path.
#pragma once

#include <filesystem>

namespace velta {

inline constexpr const char* kDefaultAppleScriptInterpreterPath = "/usr/bin/osascript";

// The configured path; the default until set.
std::filesystem::path appleScriptInterpreterPath();
void setAppleScriptInterpreterPath(std::filesystem::path path);

// Whether an executable regular file stands at the configured path.
bool appleScriptInterpreterExists();

}  // namespace velta
