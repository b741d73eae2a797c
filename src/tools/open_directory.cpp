/*
 * Reads folders through held descriptors rather than full paths. Sub-folders and entry attributes
 * are looked up relative to the open folder, so renaming a folder above it does not redirect a
 * walk under way.
 */
#include "tools/open_directory.h"

#include <dirent.h>
#include <fcntl.h>

namespace velta {

namespace {

// The symlink case can be met only because entryStatus reads the mode of the link itself, not of
// its target.
OpenDirectory::EntryType typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return OpenDirectory::EntryType::directory;
  if (S_ISREG(mode)) return OpenDirectory::EntryType::regular;
  if (S_ISLNK(mode)) return OpenDirectory::EntryType::symlink;
  return OpenDirectory::EntryType::other;
}

}  // namespace

std::optional<OpenDirectory> OpenDirectory::reopen(int folderFd) {
  // Opening "." yields a readable descriptor with its own read position, even from one held only
  // as a path.
  int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return OpenDirectory(UniqueFd(fd));
}

std::optional<OpenDirectory> OpenDirectory::openChild(const std::string& name) const {
  // O_NOFOLLOW refuses a link at the moment of opening, so an entry swapped for one after it was
  // listed is still not entered.
  int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return OpenDirectory(UniqueFd(fd));
}

std::vector<OpenDirectory::Entry> OpenDirectory::entries() const {
  std::vector<Entry> out;
  // The stream owns its descriptor, so it reads through a duplicate and starts at the beginning.
  int copy = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return out;
  DIR* stream = ::fdopendir(copy);
  // On failure the descriptor still belongs to this function; on success closedir releases it with
  // the stream.
  if (stream == nullptr) {
    ::close(copy);
    return out;
  }
  while (dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::other;
    switch (entry->d_type) {
      case DT_DIR:
        type = EntryType::directory;
        break;
      case DT_REG:
        type = EntryType::regular;
        break;
      case DT_LNK:
        type = EntryType::symlink;
        break;
      // Some file systems report no type, so the mode is asked for; if that fails too, the entry
      // stays `other`.
      case DT_UNKNOWN:
        if (auto status = entryStatus(name)) type = typeOf(status->st_mode);
        break;
      default:
        break;
    }
    out.push_back({std::move(name), type});
  }
  ::closedir(stream);
  return out;
}

std::optional<struct stat> OpenDirectory::entryStatus(const std::string& name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

}  // namespace velta
