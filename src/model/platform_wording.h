// The words of this layer's own texts that name the platform, in their Linux form. Texts that
// name the machine, its file manager or its operating system are composed from these, so tests
// can assert the Linux form and a change of wording is one edit. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velta::wording {

inline constexpr std::string_view computer = "computer";
inline constexpr std::string_view fileManager = "file manager";

// The running distribution's name (PRETTY_NAME of os-release), read once per process.
const std::string& operatingSystem();

}  // namespace velta::wording
