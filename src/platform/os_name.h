// The running Linux distribution's name as the system's texts show it (where the other
// platform's texts said "macOS"). Read once; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta {

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), else "Linux".
const std::string& operatingSystemName();

// PRETTY_NAME of an os-release text, unquoted; empty when it has none.
std::string prettyNameOfOsRelease(std::string_view text);

}  // namespace velta
