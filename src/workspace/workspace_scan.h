// Paths and modification times inside a workspace folder. Pure functions over the file system;
// safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace velta {

// A leading "~" expanded, "." components, repeated and trailing "/" removed, ".." resolved.
// Symbolic links are not resolved.
std::string standardizePath(const std::filesystem::path& path);

// `file` relative to `root` ("/"-separated), or nullopt when it lies outside the root or is the
// root itself. Both are standardised first.
std::optional<std::string> pathRelativeTo(const std::filesystem::path& root, const std::filesystem::path& file);

// Every regular file below `root` (hidden ones included; nothing below a `.git` or `.velta`
// folder, at any depth; symbolic links are not followed) mapped to its modification time in whole
// seconds, the resolution the state file keeps, and the folders the scan could not read.
struct WorkspaceScan {
  std::map<std::string, Date> files;
  // Relative to the root, "" for the root itself; what lies below them is unknown, not gone.
  std::vector<std::string> unread;
  std::string error;  // the first reason a folder could not be read

  // Whether `path` (relative) lies in a folder the scan could not read.
  bool unknown(const std::string& path) const;
};
WorkspaceScan scanWorkspace(const std::filesystem::path& root);

// scanWorkspace's files alone: a folder that cannot be read yields nothing below it.
std::map<std::string, Date> scanMTimes(const std::filesystem::path& root);

// `date` rounded down to the whole second.
Date wholeSeconds(Date date);

}  // namespace velta
