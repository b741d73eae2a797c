// The command's own view of the file system, made by mounts in its mount namespace: a private
// /dev/shm and pseudo-terminals, places it may read but not change, secrets hidden. A mount
// cannot be moved, removed or seen through by a command with no capabilities, so what it holds is
// held whatever the command renames.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velta::kernel {

// A folder whose own names are fixed at launch (exec/kernel/view.cpp says how).
struct FixedFolder {
  struct Entry {
    enum Kind { folder, file, link, layer };
    std::string name;
    Kind kind;
    // For a link, where it leads; for a layer, the command's own folder bound there.
    std::string source;
  };
  std::string path;
  std::string options;  // the empty file system's, with the folder's mode
  std::vector<Entry> entries;
};

// A folder the command writes in a layer of its own over it: what it changes or adds lands in
// `upper`, and is discarded with the command's temporary folder.
struct Layer {
  std::string path;
  std::string options;  // the overlay's: the folder below, `upper`, its work folder
};

// A secret's place made, empty, where the command writes, so that a mask holds it while it runs.
struct MadeStandIn {
  std::string path;
  bool folder = false;
  unsigned long long device = 0, inode = 0;
};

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
  // After `pinned`, outer folders first: an empty file system over each, holding what the folder
  // held at launch bound back in (links copied, the layers of missing tool homes bound in their
  // place), then made read-only. No name appears there while the command runs: neither a secret
  // the user makes meanwhile nor a start-up file the command would make; what was there stays as
  // writable as it was.
  std::vector<FixedFolder> fixed;
  // Tool homes and caches the command writes in a layer of its own, after `fixed`.
  std::vector<Layer> layers;
  // What is mounted read-only onto itself, after `layers`.
  std::vector<std::string> readOnlyMounts;
  // Missing names in a layer that a secret would take: made there (a folder when true) so that
  // `masks` hides them.
  std::vector<std::pair<std::string, bool>> standIns;
  // Granted Landlock's rights once mounted: a rule on what a mount covers does not reach what it
  // now shows (the layers, the fixed folders in a place the command writes).
  std::vector<std::string> granted;
  // The secrets hidden (path, whether a folder): an empty read-only file system over a folder,
  // `maskFile` (empty, no permissions) read-only over a file.
  std::vector<std::pair<std::string, bool>> masks;
  std::string maskFile;
  // Places something runs later, missing at launch in a folder the command writes (the home as
  // the workspace), with what runs them: set aside by `setAsideWhatAppeared` once the command's
  // last process has ended.
  std::vector<std::pair<std::string, std::string>> laterWatched;
  // Secrets missing at launch in a folder the command writes (the home as the workspace): a name
  // cannot be kept from appearing there, so each is made, empty, with the folders above it that
  // were missing, and hidden by `masks`: what the user puts there while the command runs is out
  // of its view. In the order made; removed by `removeStandInsMade`.
  std::vector<MadeStandIn> madeStandIns;
};

// `folder` (whose lstat is `info`) fixed as it is now: its mode, and each of its entries, sockets
// left out when `leaveOutSockets`.
FixedFolder fixedFolderOf(const std::string& folder, const struct stat& info, bool leaveOutSockets);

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

// Before the launch: makes what is missing of `secret` below `above` (an existing folder above it),
// each folder and at last the secret itself, a file when `file`, and records in
// `view.madeStandIns` what it made or shares with another command's launch. Returns whether the
// secret's place is there to be hidden.
bool makeStandIn(const std::string& secret, const std::string& above, bool file, MountView& view);

// Before the launch: `secret`, there already, is held with the folders above it as long as this
// command runs when another command's launch made it as a stand-in.
void holdStandIn(const std::string& secret, MountView& view);

// Once the command's last process has ended (and when its launch is given up): each place
// `makeStandIn` made that no other running command shares and that is still as made, empty, is
// removed, deepest first. Only once for a view.
void removeStandInsMade(MountView& view);

// After the command's last process has ended: each place of `view.laterWatched` that now exists is
// renamed "<name>.set-aside" (a number added when that is taken), so what runs it no longer reads
// it and nothing is lost; but for a secret's stand-in the command could not write, and a place
// holding another running command's stand-ins, whose set-aside waits for the set-aside after the
// last of them. One line per place for the command's output.
std::vector<std::string> setAsideWhatAppeared(const MountView& view);

// In the command's first process, in its new mount namespace, only system calls: makes `view`.
// The devices it mounts are granted `mountedRights` in the Landlock `ruleset` (when >= 0).
// Returns 0, or the errno of the mount that failed.
int mountView(const MountView& view, int ruleset, uint64_t mountedRights);

}  // namespace velta::kernel
