// The running Linux distribution's name as the user knows it, for texts that name the
// operating system. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velta {

// /etc/os-release, then /usr/lib/os-release.
const std::vector<std::filesystem::path>& defaultOSReleaseFiles();

// PRETTY_NAME of the first readable file (quotes and shell escapes removed), else its NAME,
// else "Linux".
std::string operatingSystemName(const std::vector<std::filesystem::path>& files = defaultOSReleaseFiles());

}  // namespace velta
