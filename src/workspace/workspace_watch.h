// WorkspaceWatch: the kernel's change notifications (inotify) on the folders of one workspace,
// kept as long as its holder lives, so that a rescan reads what changed rather than every file.
// It names the entries that changed since the last take(); the holder looks at each of them.
// Writes by any process count, a command's background jobs after its step included.
//
// Files with more than one name get a watch of their own: a write through a name elsewhere
// (another folder, or outside the workspace) names no entry of a watched folder.
//
// What it cannot vouch for is said, never passed over: a queue that overflowed, a watch the
// kernel refused (its limit of watches), a mount that came or went there, or a new file whose
// other names are not known make take() report the changes incomplete, and the holder scans the
// whole folder instead. A folder on a file system that may change unnotified (a network one, FUSE)
// is named as changed at every take(), to be read whole; a workspace on one gets no watch at all.
//
// Thread rule: one thread at a time (the holder's lock).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/change_notifications.h"
#include "platform/unique_fd.h"

namespace velta {

class WorkspaceWatch {
 public:
  struct Changes {
    // Relative to the root: entries made, changed, renamed or removed, and the folders that give
    // no notifications.
    std::set<std::string> paths;
    std::string lost;             // not empty: some changes may be missing, and why
  };

  // A watch over `root` with no folder in it yet; nullptr, with why, where its notifications
  // could not name every change. `lasting` says whether a later try would fail the same way (the
  // file system, the kernel) or may succeed (the folder missing for now, no descriptor left).
  static std::unique_ptr<WorkspaceWatch> open(const std::filesystem::path& root, std::string& why, bool& lasting);

  // Watches the folder `relative` ("" the root), to be called before its entries are read. False,
  // with the reason kept for take(), when the kernel refuses. One on a file system that gives no
  // notifications, or below such a one, is named as changed at each take() instead.
  bool addFolder(const std::string& relative, dev_t device, ino_t inode);
  // Watches a file with more than one name, under the name `relative`.
  void addLinkedFile(const std::string& relative, dev_t device, ino_t inode);
  // Whether the file (device, inode) is known by its names already.
  bool knowsLinkedFile(dev_t device, ino_t inode) const;
  // Whether `relative` is watched as the folder (device, inode) now there.
  bool watches(const std::string& relative, dev_t device, ino_t inode) const;
  // Forgets the watches of the folder `relative` and every folder below it.
  void forgetBelow(const std::string& relative);

  // What changed since the last take(), from the notifications queued so far.
  Changes take();

 private:
  WorkspaceWatch(std::filesystem::path root, UniqueFd fd, dev_t device, MountWatch mounts);

  struct Folder {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  struct LinkedFile {
    std::set<std::string> paths;
    dev_t device;
    ino_t inode;
  };

  void dropDescriptor(int wd);
  // Whether the folder `relative`, on `device`, is on a file system that notifies of every change.
  bool notifies(const std::string& relative, dev_t device);

  const std::filesystem::path root_;
  UniqueFd fd_;
  std::map<int, Folder> folders_;        // by watch descriptor
  std::map<std::string, int> byPath_;    // folder path -> watch descriptor
  std::map<int, LinkedFile> linked_;     // by watch descriptor
  const dev_t device_;                   // the root's
  MountWatch mounts_;
  std::map<dev_t, bool> notifying_;      // by device, whether its file system notifies of every change
  std::set<std::string> unwatched_;      // the topmost folders of those that do not
  std::string lost_;
};

}  // namespace velta
