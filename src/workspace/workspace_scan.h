// Paths and modification times inside a workspace folder. Pure functions over the file system;
// safe from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace velta {

class WorkspaceWatch;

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
  bool watchRefused = false;  // the kernel refused a watch: the watch given misses a folder

  // Whether `path` (relative) lies in a folder the scan could not read.
  bool unknown(const std::string& path) const;
};
// From the folder `below` (relative, "" the root) down; with `watch`, each folder is watched
// before its entries are read, and each file with more than one name too.
WorkspaceScan scanWorkspace(const std::filesystem::path& root, const std::string& below = "",
                            WorkspaceWatch* watch = nullptr);

// Whether a relative path passes through a folder the scan leaves out (".git", ".velta").
bool leftOutOfScans(const std::string& path);

// scanWorkspace's files alone: a folder that cannot be read yields nothing below it.
std::map<std::string, Date> scanMTimes(const std::filesystem::path& root);

// A file's identity and times as lstat (or, with `follow`, stat) gives them; all zero when there
// is none. An atomic replacement makes a new one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modified = 0;  // nanoseconds
  off_t size = -1;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const std::filesystem::path& path, bool follow);

// `date` rounded down to the whole second.
Date wholeSeconds(Date date);

}  // namespace velta
