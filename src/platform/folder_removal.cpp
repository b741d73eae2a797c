#include "platform/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/beneath.h"
#include "platform/unique_fd.h"

namespace velta {

namespace fs = std::filesystem;

namespace {

// Where a thing lies: its file system and, where the kernel says, its mount. Two bind mounts of
// one file system share the device, so the mount is what tells them apart.
struct Place {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  bool hasMount = false;
  uint64_t mount = 0;
};

int placeAt(int folderFd, const char* name, int flags, Place& place) {
  struct statx info {};
  if (::statx(folderFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &info) != 0) {
    return errno;
  }
  place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  place.inode = info.stx_ino;
  place.mode = info.stx_mode;
  place.hasMount = (info.stx_mask & STATX_MNT_ID) != 0;
  place.mount = info.stx_mnt_id;
  return 0;
}

int placeOf(int fd, Place& place) { return placeAt(fd, "", AT_EMPTY_PATH, place); }

// Why `place` is somewhere else than `home`, or empty when it is not.
std::string elsewhere(const Place& place, const Place& home) {
  if (place.hasMount && home.hasMount && place.mount != home.mount) return "a mount point; left as it is";
  if (place.device != home.device) return "on another file system; left as it is";
  return {};
}

std::vector<std::string> namesIn(int folderFd, int& error) {
  std::vector<std::string> names;
  error = 0;
  const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    error = errno;
    return names;
  }
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    error = errno;
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  error = errno;
  ::closedir(listing);
  return names;
}

class Remover {
 public:
  Remover(std::vector<LeftBehind>& left, ClosedFolders closed) : left_(left), closed_(closed) {}

  // Everything in the open folder `folderFd`, shown as `shown`, that lies where `home` does.
  void removeInside(int folderFd, const fs::path& shown, const Place& home) {
    int error = 0;
    const std::vector<std::string> names = namesIn(folderFd, error);
    if (error != 0) leave(shown, std::strerror(error));
    for (const std::string& name : names) removeEntry(folderFd, name, shown / name, home);
  }

  void removeEntry(int folderFd, const std::string& name, const fs::path& shown, const Place& home) {
    Place place;
    if (const int error = placeAt(folderFd, name.c_str(), 0, place); error != 0) {
      if (error != ENOENT) leave(shown, std::strerror(error));
      return;
    }
    if (std::string why = elsewhere(place, home); !why.empty()) {
      leave(shown, std::move(why));
      return;
    }
    if (!S_ISDIR(place.mode)) {
      if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) leave(shown, std::strerror(errno));
      return;
    }
    if (closed_ == ClosedFolders::opened && (place.mode & S_IRWXU) != S_IRWXU) reopen(folderFd, name, place);
    UniqueFd inner(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) {
      if (errno != ENOENT) leave(shown, std::strerror(errno));
      return;
    }
    // Looked at and opened are one folder, or something took its place between the two.
    Place opened;
    if (const int error = placeOf(inner.get(), opened); error != 0) {
      leave(shown, std::strerror(error));
      return;
    }
    if (opened.inode != place.inode || opened.device != place.device) {
      leave(shown, "changed while it was being deleted; left as it is");
      return;
    }
    if (std::string why = elsewhere(opened, home); !why.empty()) {
      leave(shown, std::move(why));
      return;
    }
    const size_t before = left_.size();
    removeInside(inner.get(), shown, home);
    inner.reset();
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    // A folder kept by what stayed in it is said through that.
    if ((errno == ENOTEMPTY || errno == EEXIST) && left_.size() > before) return;
    leave(shown, std::strerror(errno));
  }

  void leave(const fs::path& path, std::string reason) { left_.push_back({path, std::move(reason)}); }

 private:
  // Gives the owner back reading, writing and searching of the folder `name`, held by a
  // descriptor that follows no link, so only the folder looked at changes.
  static void reopen(int folderFd, const std::string& name, const Place& place) {
    UniqueFd held(::openat(folderFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Place opened;
    if (!held.valid() || placeOf(held.get(), opened) != 0 || opened.inode != place.inode ||
        opened.device != place.device) {
      return;
    }
    ::chmod(("/proc/self/fd/" + std::to_string(held.get())).c_str(), (place.mode & 07777) | S_IRWXU);
  }

  std::vector<LeftBehind>& left_;
  ClosedFolders closed_;
};

}  // namespace

std::vector<LeftBehind> removeFolderTree(const fs::path& base, const fs::path& relative, ClosedFolders closed) {
  std::vector<LeftBehind> left;
  Remover remover(left, closed);
  const fs::path shown = base / relative;
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (text.empty()) continue;
    if (text == "." || text == ".." || text == "/" || part.is_absolute()) {
      remover.leave(shown, "not a folder inside " + base.string() + "; left as it is");
      return left;
    }
    parts.push_back(text);
  }
  if (parts.empty()) {
    remover.leave(shown, "not a folder inside " + base.string() + "; left as it is");
    return left;
  }
  UniqueFd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    if (errno != ENOENT) remover.leave(shown, std::strerror(errno));
    return left;
  }
  std::string between;
  for (size_t i = 0; i + 1 < parts.size(); ++i) between = joinedPath(between, parts[i]);
  Reached reached = reachBeneath(parent.get(), between);
  if (reached.error != 0) {
    if (reached.error != ENOENT) remover.leave(shown, (base / reached.failed).string() + ": " + std::strerror(reached.error));
    return left;
  }
  parent = std::move(reached.folder);
  // The folder itself must lie where its parent does: a folder mounted there is someone else's.
  Place home;
  if (const int error = placeOf(parent.get(), home); error != 0) {
    remover.leave(shown, std::strerror(error));
    return left;
  }
  Place place;
  if (const int error = placeAt(parent.get(), parts.back().c_str(), 0, place); error != 0) {
    if (error != ENOENT) remover.leave(shown, std::strerror(error));
    return left;
  }
  if (!S_ISDIR(place.mode)) {
    remover.leave(shown, "not a folder; left as it is");
    return left;
  }
  remover.removeEntry(parent.get(), parts.back(), shown, home);
  return left;
}

std::vector<LeftBehind> removeFolderTree(const fs::path& folder, ClosedFolders closed) {
  const fs::path normal = folder.lexically_normal();
  fs::path name = normal.filename();
  fs::path parent = normal.parent_path();
  if (name.empty()) {  // a trailing slash
    name = parent.filename();
    parent = parent.parent_path();
  }
  return removeFolderTree(parent, name, closed);
}

std::string leftBehindText(const std::vector<LeftBehind>& left) {
  std::string text;
  for (const LeftBehind& item : left) {
    if (!text.empty()) text += "; ";
    text += item.path.string() + " (" + item.reason + ")";
  }
  return text;
}

}  // namespace velta
