// Every .git entry below a workspace, and every folder git takes for a git folder by what is in it
// (and every .hg entry, Mercurial's),
// found by what is on disk at any depth, and kept between
// commands. A workspace's first search reads each of its folders; each later one reads again only
// the folders whose identity or change time moved since, or whose change time was too recent to
// tell (a name made, removed or renamed in a folder moves its change time, which no process of
// the user's can set back). On a local file system the kernel's change notifications (inotify)
// are kept on each folder besides, with the mount table polled: while they are whole, a later
// search looks only at the folders they name and the way to them, not at each folder. So a
// search after a command costs a read of the folders the command changed (a stat of each folder
// where no notifications are kept, or some were lost), not a read of the whole workspace.
//
// Race-free: beneath a descriptor of the workspace, each folder opened from its parent's, no link
// followed, no path resolved twice. Nothing is left out unsaid: a folder that changed since the
// last search and could not be read while the user's processes could write it is named, and stays
// named at every later search until it has been read.
//
// Thread rule: any thread; searches of one workspace run one at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

struct DotGitEntry {
  unsigned type = 0;  // S_IFMT bits
  unsigned long long inode = 0;
  bool operator==(const DotGitEntry&) const = default;
};

struct WorkspaceSearch {
  // Each .git entry by its path relative to the workspace ("a/b/.git").
  std::map<std::string, DotGitEntry> dotGits;
  // Each repository folder of another version control system the same way ("a/.hg", "a/.bzr";
  // the folders otherRepositoryTools() names).
  std::map<std::string, DotGitEntry> dotHgs;
  // Each folder of another name that git takes for a git folder by what is in it (a bare
  // repository, a dotfiles one, a folder given a HEAD, objects and refs), by its path; the
  // workspace itself is never one of them. Not searched below.
  std::map<std::string, DotGitEntry> repositories;
  // What could not be searched, relative to the workspace ("" is the workspace itself), with why.
  // Always empty on a workspace's first search: what was there before any command is the user's.
  std::vector<std::pair<std::string, std::string>> unsearched;
};

// Searches the workspace `root` (a descriptor of the folder `workspace`, its real path names the
// tree kept for it), but for the folders `skipped` (relative paths): this program's own.
WorkspaceSearch searchWorkspace(int root, const std::string& workspace, const std::vector<std::string>& skipped = {});

// What to do about a folder a check could not open, where git could run what a command left:
// nothing the advice names runs anything, least of all git there.
inline constexpr const char* kUncheckedFolderAdvice =
    "git there could run what the command left. Do not run git there: open the folder yourself (chmod u+rx), "
    "look at what it holds without git (a .git folder or file, hooks, config) and remove what you did not make, "
    "then put its mode back.";

// Forgets every tree kept: the next search of each workspace reads it whole. For the benchmarks.
void forgetWorkspaceSearches();

}  // namespace velta
