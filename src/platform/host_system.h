// What the running machine offers that the agent's texts mention: the kernel's release and
// whether a program can be run. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta {

// The kernel's release as uname(2) reports it ("6.1.0-18-amd64"), or "unknown".
std::string kernelRelease();

// True when `path` names a regular file that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace velta
