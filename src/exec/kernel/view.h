// The command's own view of the file system, made by mounts in its mount namespace: a private
// /dev/shm and pseudo-terminals, places it may read but not change, secrets hidden. A mount
// cannot be moved, removed or seen through by a command with no capabilities, so what it holds is
// held whatever the command renames.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velta::kernel {

struct MountView {
  // A private /dev/shm and pseudo-terminals of the command's own.
  bool privateDevices = false;
  // What is mounted read-only onto itself.
  std::vector<std::string> readOnlyMounts;
  // The secrets hidden (path, whether a folder): an empty read-only file system over a folder,
  // `maskFile` (empty, no permissions) read-only over a file.
  std::vector<std::pair<std::string, bool>> masks;
  std::string maskFile;
};

// What hides each secret: the secret itself, or, for a secret folder holding the workspace, each
// of its entries but the way to the workspace. A workspace that is itself a secret stays hidden.
std::vector<std::pair<std::string, bool>> secretMasks(const std::vector<std::string>& secrets,
                                                      const std::string& workspace);

// In the command's first process, in its new mount namespace, only system calls: makes `view`.
// The devices it mounts are granted `mountedRights` in the Landlock `ruleset` (when >= 0).
// Returns 0, or the errno of the mount that failed.
int mountView(const MountView& view, int ruleset, uint64_t mountedRights);

}  // namespace velta::kernel
