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
  // Every mount read-only but `writable`: nothing outside them is written, nor has its modes,
  // owner, times or attributes changed, whatever Landlock leaves open.
  bool readOnlyRoot = false;
  // Bound onto themselves and left writable (where they were writable before).
  std::vector<std::string> writable;
  // Bound onto themselves as they are, after `writable`: a mount point cannot be renamed,
  // replaced or removed (the repository's .git).
  std::vector<std::string> pinned;
  // What is mounted read-only onto itself, after `pinned`.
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

// What git reads to decide what to run besides the settings, in the git folders and .git files
// found in `workspace`: `pinned` gets each git folder and .git file, `readOnly` each .git file and
// each git folder's hooks, info folder and common-folder pointer. A missing hooks or info folder
// is made (empty, as git makes them) so that it is held too. The settings stay writable: they are
// judged after the command (repository_watch.h). Places outside the workspace are left out: the
// view already holds them.
void gitControlPlaces(const std::string& workspace, const std::vector<std::string>& gitFolders,
                      const std::vector<std::string>& dotGitFiles, std::vector<std::string>& pinned,
                      std::vector<std::string>& readOnly);

// In the command's first process, in its new mount namespace, only system calls: makes `view`.
// The devices it mounts are granted `mountedRights` in the Landlock `ruleset` (when >= 0).
// Returns 0, or the errno of the mount that failed.
int mountView(const MountView& view, int ruleset, uint64_t mountedRights);

}  // namespace velta::kernel
