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
  unsigned mode = 0;    // the folder's
  std::vector<Entry> entries;
  // When not empty, a folder of the command's own (in its temporary folder) bound in its place
  // instead of the empty file system, and left writable: what the command adds there lands in it,
  // never in the user's folder, and is judged once its last process has ended (`mergeStaged`).
  std::string stage;
  // Names something runs later should they appear in the staged folder, besides every hidden name
  // when `laterHidden`: kept aside rather than put in the user's folder.
  std::vector<std::string> laterNames;
  bool laterHidden = false;
  // Names of tool homes and caches: what the command makes there is its own, gone with its
  // temporary folder as a cache layer is.
  std::vector<std::string> ownNames;
};

// A folder the command writes in a layer of its own over it: what it changes or adds lands in
// `upper`, and is discarded with the command's temporary folder.
struct Layer {
  std::string path;
  std::string options;  // the overlay's: the folder below, `upper`, its work folder
  // Where the kernel knows no "volatile" overlay (before Linux 5.10): the same without it.
  std::string olderOptions;
};

struct MountView {
  // A private /dev/shm and pseudo-terminals of the command's own.
  bool privateDevices = false;
  // Every mount read-only but `writable`: nothing outside them is written, nor has its modes,
  // owner, times or attributes changed, whatever Landlock leaves open.
  bool readOnlyRoot = false;
  // Bound onto themselves and left writable (where they were writable before).
  std::vector<std::string> writable;
  // The folder of the secret mask and of the command's own layers and tool homes (among
  // `writable` when there are such), and the descriptor the view names them through
  // ("/proc/self/fd/<n>/…"): opened on it again in the command's namespace once `writable` are
  // bound, as the folder it lies in is fixed before they are mounted. -1: none.
  std::string ownFolders;
  int ownFoldersFd = -1;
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
  // What is mounted read-only onto itself, after `pinned` and before `fixed`: what a fixed folder
  // binds back from it stays read-only, and its mounts below stay on top.
  std::vector<std::string> readOnlyMounts;
  // After `layers`: settings files (real path) each with a link to the command's own copy
  // bound over it, so the command reads and writes the copy and the user's file stays as it is
  // until the copy is judged (exec/repository_watch.h).
  std::vector<std::pair<std::string, std::string>> staged;
  // Missing names in a layer or a staged folder that a secret would take: made there (a folder
  // when true) so that `masks` hides them; nothing is made in the user's own folders.
  std::vector<std::pair<std::string, bool>> standIns;
  // Granted Landlock's rights once mounted: a rule on what a mount covers does not reach what it
  // now shows (the layers, the fixed folders in a place the command writes).
  std::vector<std::string> granted;
  // The secrets hidden (path, whether a folder): an empty read-only file system over a folder,
  // `maskFile` (empty, no permissions) read-only over a file.
  std::vector<std::pair<std::string, bool>> masks;
  std::string maskFile;
  // Places something runs later, missing at launch inside the workspace (a folder on PATH there,
  // a start-up place with a hidden folder as the workspace), with what runs them: set aside by
  // `setAsideWhatAppeared` once the command's last process has ended.
  std::vector<std::pair<std::string, std::string>> laterWatched;
};

// `folder` (whose lstat is `info`) fixed as it is now: its mode, and each of its entries, sockets
// left out when `leaveOutSockets`.
FixedFolder fixedFolderOf(const std::string& folder, const struct stat& info, bool leaveOutSockets);

// /tmp and /var/tmp made the command's own: each becomes a fixed folder holding only its entries
// that lead to `kept` (the workspace, the command's temporary folder, the home, the data folder,
// the folders on PATH), so nothing else anyone keeps or makes there is in the view. Left as they
// are where a kept place is such a folder or holds it. Keeps `view.fixed` outer folders first.
void privateTemporaryFolders(MountView& view, const std::vector<std::string>& kept);

// What hides each secret: the secret itself, or, for a secret folder holding the workspace, each
// of its entries but the way to the workspace. A workspace that is itself a secret stays hidden.
std::vector<std::pair<std::string, bool>> secretMasks(const std::vector<std::string>& secrets,
                                                      const std::string& workspace);

// What git reads to decide what to run besides the settings, in the git folders and .git files
// found in `workspace`: `pinned` gets each git folder and .git file, `readOnly` each .git file and
// each git folder's hooks, info folder and common-folder pointer. A missing hooks or info folder
// is made (empty, as git makes them) so that it is held too. The settings are staged instead
// (`staged`) and judged after the command (repository_watch.h). Places outside the workspace are left out: the
// view already holds them.
void gitControlPlaces(const std::string& workspace, const std::vector<std::string>& gitFolders,
                      const std::vector<std::string>& dotGitFiles, std::vector<std::string>& pinned,
                      std::vector<std::string>& readOnly);

// After the command's last process has ended, for each staged folder of `view`: each name the
// command added there goes into the user's folder when that name is still free there; a name
// something runs later (but a repository's `.git`, which the repository check judges there), or
// one the user took meanwhile, is moved into a new folder below `keepAside` instead and said, one
// line each. Nothing the command left is lost, and nothing of it runs unjudged.
std::vector<std::string> mergeStaged(const MountView& view, const std::string& keepAside);

// After the command's last process has ended: each place of `view.laterWatched` that now exists is
// renamed "<name>.set-aside" (a number added when that is taken), so what runs it no longer reads
// it and nothing is lost. One line per place for the command's output.
std::vector<std::string> setAsideWhatAppeared(const MountView& view);

// In the command's first process, in its new mount namespace, only system calls: makes `view`.
// The devices it mounts are granted `mountedRights` in the Landlock `ruleset` (when >= 0).
// Returns 0, or the errno of the mount that failed.
int mountView(const MountView& view, int ruleset, uint64_t mountedRights);

}  // namespace velta::kernel
