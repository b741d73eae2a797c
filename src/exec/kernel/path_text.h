// Paths as the containment compares them: real locations and plain prefixes, no file system
// access but resolving real locations (kept from launch to launch within a launch's scope).
#pragma once

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exec/kernel/resolved_places.h"

namespace velta::kernel {

inline bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The real location of an existing path; nothing when it does not exist.
inline std::optional<std::string> realPath(const std::filesystem::path& path) {
  if (inResolveScope()) return keptRealPath(path);
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

inline std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// A path relative to a folder with its "." and ".." taken out by the text alone ("": the folder
// itself); nothing when a ".." climbs out of the folder.
inline std::optional<std::string> lexicallyBeneath(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

}  // namespace velta::kernel
