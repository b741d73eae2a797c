// Removing a folder the program made, with everything in it, without ever leaving it: the walk
// goes by open descriptors, one name at a time and never through a link, and stops at anything
// mounted inside (a bind mount, another file system), which stays whole. What could not go is
// named with its reason, so that the person who asked knows exactly what is left.
//
// Stateless; safe from any thread. Never throws.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velta {

struct LeftBehind {
  std::filesystem::path path;
  std::string reason;
};

// Whether a folder inside that its owner closed (no reading, writing or searching) stays, said,
// or is opened to its owner again and removed: for a tree only the program's own processes wrote.
enum class ClosedFolders { left, opened };

// Removes `base`/`relative` and everything in it. `base` is opened once (links followed: it is
// the caller's own folder, already resolved); every component of `relative` and everything below
// is reached without following a link. A folder mounted there, or one on another file system,
// is left as it is with everything in it, and so is `relative` itself when it is one. Returns
// what is left (nothing when all went); a folder that stays only because something in it stayed
// is not named again.
std::vector<LeftBehind> removeFolderTree(const std::filesystem::path& base, const std::filesystem::path& relative,
                                         ClosedFolders closed = ClosedFolders::left);

// `folder` split as removeFolderTree takes it: its parent as the base and its name.
std::vector<LeftBehind> removeFolderTree(const std::filesystem::path& folder,
                                         ClosedFolders closed = ClosedFolders::left);

// "<path> (<reason>)" for each, joined by "; ".
std::string leftBehindText(const std::vector<LeftBehind>& left);

}  // namespace velta
