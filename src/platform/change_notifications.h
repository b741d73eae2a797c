// Where the kernel's change notifications (inotify) name every change, and a watch on the mounts
// over a folder, which they never name: a mount over a folder changes what is there unsaid.
//
// Thread rule: a MountWatch is one thread's at a time (its holder's lock).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/unique_fd.h"

namespace velta {

// Whether every change to the file system the descriptor `fd` is on goes through this kernel, which
// notifies of it: a local one. A network file system, FUSE or an overlay (its layers change below
// it) may change with no notification at all.
bool notifiesEveryChange(int fd);

class MountWatch {
 public:
  // Watches the mounts at the folder `folder` (its real path), below it and over the folders on
  // its way; nothing where the mount table cannot be polled.
  static std::optional<MountWatch> open(const std::filesystem::path& folder);

  // Whether a mount there came, went or was replaced since the last call (or open()). A change
  // elsewhere in the table, a disk plugged in, another's temporary mount, is not one.
  bool changed();

 private:
  MountWatch(std::string folder, UniqueFd table) : folder_(std::move(folder)), table_(std::move(table)) {}
  // The table's lines for mounts there, each by its mount id and mount point; nothing on a failed read.
  std::optional<std::set<std::string>> read() const;

  std::string folder_;
  UniqueFd table_;
  std::set<std::string> mounts_;
};

}  // namespace velta
