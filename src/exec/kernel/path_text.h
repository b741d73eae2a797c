// Paths as the containment compares them: real locations and plain prefixes, no file system
// access but realpath.
#pragma once

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace velta::kernel {

inline bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The real location of an existing path; nothing when it does not exist.
inline std::optional<std::string> realPath(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

inline std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace velta::kernel
