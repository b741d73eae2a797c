#include "workspace/workspace_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace velta {

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DONT_FOLLOW;

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Whether `path` is the folder `folder` or below it ("" the root).
bool atOrBelow(const std::string& path, const std::string& folder) {
  return folder.empty() || path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

WorkspaceWatch::WorkspaceWatch(std::filesystem::path root, UniqueFd fd, dev_t device, MountWatch mounts)
    : root_(std::move(root)), fd_(std::move(fd)), device_(device), mounts_(std::move(mounts)) {}

std::unique_ptr<WorkspaceWatch> WorkspaceWatch::open(const std::filesystem::path& root, std::string& why,
                                                     bool& lasting) {
  lasting = false;
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0) {
    why = "no change notifications on " + root.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!notifiesEveryChange(folder.get())) {
    why = "its file system may change with no notification (a network file system, FUSE or an overlay)";
    lasting = true;
    return nullptr;
  }
  char real[PATH_MAX];
  std::optional<MountWatch> mounts;
  if (::realpath(root.c_str(), real) != nullptr) mounts = MountWatch::open(real);
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const int error = errno;
  if (!mounts || !fd.valid()) {
    lasting = !fd.valid() && error == ENOSYS;
    why = fd.valid() ? "the mounts there cannot be watched"
          : lasting  ? "the kernel gives no change notifications"
                     : std::string("no change notifications: ") + std::strerror(error);
    return nullptr;
  }
  return std::unique_ptr<WorkspaceWatch>(new WorkspaceWatch(root, std::move(fd), info.st_dev, std::move(*mounts)));
}

bool WorkspaceWatch::notifies(const std::string& relative, dev_t device) {
  if (device == device_) return true;
  if (auto known = notifying_.find(device); known != notifying_.end()) return known->second;
  UniqueFd folder(::open((root_ / relative).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Gone meanwhile: its parent's notification names it, and it is asked about when met again.
  if (!folder.valid()) return true;
  return notifying_[device] = notifiesEveryChange(folder.get());
}

bool WorkspaceWatch::addFolder(const std::string& relative, dev_t device, ino_t inode) {
  // Read whole with the folder above it at every take().
  for (const std::string& folder : unwatched_) {
    if (atOrBelow(relative, folder)) return true;
  }
  if (!notifies(relative, device)) {
    unwatched_.insert(relative);
    return true;
  }
  const std::filesystem::path at = relative.empty() ? root_ : root_ / relative;
  const int wd = ::inotify_add_watch(fd_.get(), at.c_str(), kFolderEvents);
  if (wd < 0) {
    // A folder gone or closed meanwhile is looked at again through its parent's notification;
    // a refused watch leaves a folder unwatched, which only a full scan makes up for.
    if (errno == ENOENT || errno == EACCES || errno == ENOTDIR) return true;
    if (lost_.empty()) lost_ = "no change notifications on " + at.string() + ": " + std::strerror(errno);
    return false;
  }
  if (auto old = byPath_.find(relative); old != byPath_.end() && old->second != wd) dropDescriptor(old->second);
  folders_[wd] = Folder{relative, device, inode};
  byPath_[relative] = wd;
  return true;
}

void WorkspaceWatch::addLinkedFile(const std::string& relative, dev_t device, ino_t inode) {
  const int wd = ::inotify_add_watch(fd_.get(), (root_ / relative).c_str(), kFileEvents);
  if (wd < 0) {
    if (errno != ENOENT && errno != EACCES && lost_.empty()) {
      lost_ = "no change notifications on " + (root_ / relative).string() + ": " + std::strerror(errno);
    }
    return;
  }
  LinkedFile& file = linked_[wd];
  file.device = device;
  file.inode = inode;
  file.paths.insert(relative);
}

bool WorkspaceWatch::knowsLinkedFile(dev_t device, ino_t inode) const {
  for (const auto& [wd, file] : linked_) {
    if (file.device == device && file.inode == inode) return true;
  }
  return false;
}

bool WorkspaceWatch::watches(const std::string& relative, dev_t device, ino_t inode) const {
  auto found = byPath_.find(relative);
  if (found == byPath_.end()) return false;
  const Folder& folder = folders_.at(found->second);
  return folder.device == device && folder.inode == inode;
}

void WorkspaceWatch::dropDescriptor(int wd) {
  ::inotify_rm_watch(fd_.get(), wd);
  folders_.erase(wd);
}

void WorkspaceWatch::forgetBelow(const std::string& relative) {
  std::erase_if(unwatched_, [&](const std::string& folder) { return atOrBelow(folder, relative); });
  for (auto it = byPath_.lower_bound(relative); it != byPath_.end();) {
    const std::string& path = it->first;
    if (!atOrBelow(path, relative)) {
      // Paths below `relative` sort right after it, but for names such as "a-b" between "a" and "a/b".
      if (!path.starts_with(relative)) break;
      ++it;
      continue;
    }
    dropDescriptor(it->second);
    it = byPath_.erase(it);
  }
}

WorkspaceWatch::Changes WorkspaceWatch::take() {
  Changes out;
  if (mounts_.changed() && lost_.empty()) lost_ = "a file system was mounted or unmounted in the workspace";
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t size = ::read(fd_.get(), buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) break;
    for (const char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        if (lost_.empty()) lost_ = "the kernel's queue of change notifications overflowed";
        continue;
      }
      if ((event->mask & IN_UNMOUNT) != 0 && lost_.empty()) lost_ = "a file system in the workspace was unmounted";
      if (auto file = linked_.find(event->wd); file != linked_.end()) {
        out.paths.insert(file->second.paths.begin(), file->second.paths.end());
        if ((event->mask & IN_IGNORED) != 0) linked_.erase(file);
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      const std::string path = folder->second.path;
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        if (path.empty()) {
          if (lost_.empty()) lost_ = "the workspace folder itself was moved or removed";
        } else {
          out.paths.insert(path);
        }
        if ((event->mask & IN_IGNORED) != 0) {
          if (auto mapped = byPath_.find(path); mapped != byPath_.end() && mapped->second == event->wd) {
            byPath_.erase(mapped);
          }
          folders_.erase(folder);
        }
        continue;
      }
      if (event->len == 0) continue;
      out.paths.insert(joined(path, std::string_view(event->name, ::strnlen(event->name, event->len))));
    }
  }
  out.paths.insert(unwatched_.begin(), unwatched_.end());
  out.lost = std::exchange(lost_, std::string());
  return out;
}

}  // namespace velta
