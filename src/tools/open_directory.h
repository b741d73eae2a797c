// OpenDirectory: a folder held open for the listing and search tools. Its entries are told apart
// without following symbolic links, and a sub-folder is opened only when no link stands in its
// place, so a walk that starts inside the workspace never wanders out of it through a link.
//
// Thread rule: one owner at a time. Nothing here throws: a folder or entry that cannot be
// read comes back as nullopt or as no entries.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velta {

class OpenDirectory {
 public:
  enum class EntryType { directory, regular, symlink, other };

  struct Entry {
    std::string name;
    EntryType type = EntryType::other;
  };

  // The folder `folderFd` refers to (which may be held only as a path), opened for reading.
  static std::optional<OpenDirectory> reopen(int folderFd);

  // The sub-folder `name`; nullopt when it is a link, not a folder, or cannot be opened.
  std::optional<OpenDirectory> openChild(const std::string& name) const;

  // Every entry but "." and "..", in the order the system gives them.
  std::vector<Entry> entries() const;

  // The attributes of entry `name` itself (a link is not followed).
  std::optional<struct stat> entryStatus(const std::string& name) const;

  int fd() const { return fd_.get(); }

 private:
  explicit OpenDirectory(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace velta
