#include "exec/kernel/view.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "exec/kernel/landlock.h"
#include "exec/kernel/path_text.h"
#include "platform/unique_fd.h"

namespace velta::kernel {

namespace {

// Sets and clears a mount's attributes and nothing else: a remount would have to repeat the flags
// the parent namespace locked. Only system calls.
int setAttributes(const char* target, uint64_t set, uint64_t clear, unsigned flags = 0) {
  mount_attr attributes{set, clear, 0, 0};
  return ::syscall(SYS_mount_setattr, AT_FDCWD, target, flags, &attributes, sizeof attributes) == 0 ? 0 : errno;
}

bool exists(const std::string& path, struct stat& info) { return ::lstat(path.c_str(), &info) == 0; }

// An empty file system over `folder.path` with each of its entries in it again: a copy of each
// link, and each other entry bound from the folder as it was (its mounts below included), or the
// command's own layer. Then read-only, so nothing is added, removed or renamed in it. Only system
// calls.
int fixFolder(const FixedFolder& folder) {
  const char* path = folder.path.c_str();
  const int original = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (original < 0) return errno == ENOENT ? 0 : errno;
  int error = 0;
  if (::mount("velta-fixed", path, "tmpfs", MS_NOSUID | MS_NODEV, folder.options.c_str()) != 0) {
    error = errno;
    ::close(original);
    return error;
  }
  const int top = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) error = errno;
  for (size_t i = 0; error == 0 && i < folder.entries.size(); ++i) {
    const FixedFolder::Entry& entry = folder.entries[i];
    const char* name = entry.name.c_str();
    if (entry.kind == FixedFolder::Entry::link) {
      if (::symlinkat(entry.source.c_str(), top, name) != 0) error = errno;
      continue;
    }
    const bool isFolder = entry.kind != FixedFolder::Entry::file;
    const int point = isFolder ? ::mkdirat(top, name, 0700) : ::mknodat(top, name, S_IFREG | 0600, 0);
    if (point != 0) {
      // A tool home made while the launch was prepared is there already, as it is.
      if (errno != EEXIST) error = errno;
      continue;
    }
    constexpr unsigned clone = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW;
    const int tree = entry.kind == FixedFolder::Entry::layer
                         ? int(::syscall(SYS_open_tree, AT_FDCWD, entry.source.c_str(), clone))
                         : int(::syscall(SYS_open_tree, original, name, clone));
    if (tree < 0) {
      // Gone since launch, or no longer of its kind: it is not there. Nor is a tree the kernel
      // will not copy (a mount namespace's file, an unbindable mount below it).
      if (errno != ENOENT && errno != EINVAL) error = errno;
      ::unlinkat(top, name, isFolder ? AT_REMOVEDIR : 0);
      continue;
    }
    if (::syscall(SYS_move_mount, tree, "", top, name, MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      // A folder that became a file since launch, or the reverse.
      if (errno != ENOTDIR && errno != EISDIR) error = errno;
      ::unlinkat(top, name, isFolder ? AT_REMOVEDIR : 0);
    }
    ::close(tree);
  }
  if (top >= 0) ::close(top);
  ::close(original);
  if (error != 0) return error;
  return setAttributes(path, MOUNT_ATTR_RDONLY, 0);
}

// A link is held where it leads, when that lies in the workspace; elsewhere the view holds it.
void holdReadOnly(const std::string& place, const std::string& workspace, std::set<std::string>& held,
                  std::vector<std::string>& readOnly) {
  struct stat info {};
  if (!exists(place, info)) return;
  const std::optional<std::string> real = realPath(place);
  if (!real || !isInside(*real, workspace) || *real == workspace) return;
  if (held.insert(*real).second) readOnly.push_back(*real);
}

}  // namespace

void gitControlPlaces(const std::string& workspace, const std::vector<std::string>& gitFolders,
                      const std::vector<std::string>& dotGitFiles, std::vector<std::string>& pinned,
                      std::vector<std::string>& readOnly) {
  std::set<std::string> held;
  for (const std::string& file : dotGitFiles) {
    std::optional<std::string> real = realPath(file);
    if (!real || !isInside(*real, workspace)) continue;
    pinned.push_back(*real);
    holdReadOnly(*real, workspace, held, readOnly);
  }
  for (const std::string& folder : gitFolders) {
    std::optional<std::string> real = realPath(folder);
    struct stat info {};
    if (!real || !isInside(*real, workspace) || *real == workspace || !exists(*real, info) || !S_ISDIR(info.st_mode)) {
      continue;
    }
    pinned.push_back(*real);
    for (const char* made : {"hooks", "info"}) {
      const std::string place = *real + "/" + made;
      if (!exists(place, info)) ::mkdir(place.c_str(), 0755);
    }
    // Hooks that lead straight to a work tree's top are where ordinary work happens: their hook
    // names are judged after the command instead, which follows that one link and no other.
    struct stat tree {};
    const std::string link = *real + "/hooks";
    const auto hooks = realPath(link);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    std::string straight;
    if (length > 0) {
      const std::string text(target, size_t(length));
      straight = std::filesystem::path(text.front() == '/' ? text : *real + "/" + text).lexically_normal().native();
      while (straight.size() > 1 && straight.back() == '/') straight.pop_back();
    }
    const bool judgedAfter = hooks && *hooks == straight && exists(*hooks + "/.git", tree);
    if (!judgedAfter) holdReadOnly(link, workspace, held, readOnly);
    for (const char* name : {"info", "commondir"}) holdReadOnly(*real + "/" + name, workspace, held, readOnly);
  }
}

FixedFolder fixedFolderOf(const std::string& folder, const struct stat& info, bool leaveOutSockets) {
  using Entry = FixedFolder::Entry;
  FixedFolder made;
  made.path = folder;
  char mode[32];
  std::snprintf(mode, sizeof mode, "mode=%04o", unsigned(info.st_mode & 07777));
  made.options = mode;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return made;
  while (dirent* found = ::readdir(dir)) {
    std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &entry) != 0) continue;
    if (S_ISSOCK(entry.st_mode) && leaveOutSockets) continue;
    if (S_ISLNK(entry.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
      if (size <= 0) continue;
      target.resize(size_t(size));
      made.entries.push_back({std::move(name), Entry::link, std::move(target)});
    } else {
      made.entries.push_back({std::move(name), S_ISDIR(entry.st_mode) ? Entry::folder : Entry::file, {}});
    }
  }
  ::closedir(dir);
  return made;
}

std::vector<std::pair<std::string, bool>> secretMasks(const std::vector<std::string>& secrets,
                                                      const std::string& workspace) {
  std::vector<std::pair<std::string, bool>> masks;
  auto add = [&](const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    masks.emplace_back(path, S_ISDIR(info.st_mode));
  };
  for (const auto& secret : secrets) {
    if (workspace.empty() || workspace == secret || !isInside(workspace, secret)) {
      add(secret);
      continue;
    }
    for (std::string folder = secret; folder != workspace;) {
      std::string next = workspace.substr(0, workspace.find('/', folder.size() + 1));
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) break;
      while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        std::string child = folder + "/" + std::string(name);
        if (child != next) add(child);
      }
      ::closedir(dir);
      folder = next;
    }
  }
  return masks;
}
namespace {

// The stand-ins made for commands still running, by path, with how many of them hold each: a
// second command's launch shares what the first made rather than take it for the user's.
std::mutex standInMutex;
std::map<std::string, int> standInHolders;  // Guarded by standInMutex.

// `path` (a real path) opened one folder at a time from the root, following no link.
UniqueFd openFolderFollowingNoLink(const std::string& path) {
  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t at = 1;
  while (current.valid() && at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    current.reset(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

}  // namespace

bool makeStandIn(const std::string& secret, const std::string& above, bool file, MountView& view) {
  if (!isInside(secret, above) || secret == above) return false;
  UniqueFd folder = openFolderFollowingNoLink(above);
  std::string path = above;
  size_t at = above == "/" ? 1 : above.size() + 1;
  while (folder.valid() && at < secret.size()) {
    size_t slash = secret.find('/', at);
    if (slash == std::string::npos) slash = secret.size();
    const std::string name = secret.substr(at, slash - at);
    at = slash + 1;
    path = (path == "/" ? "" : path) + "/" + name;
    const bool last = at > secret.size();
    const bool asFolder = !last || !file;
    int made = 0;
    if (asFolder) {
      made = ::mkdirat(folder.get(), name.c_str(), last ? 0700 : 0755);
    } else {
      const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      made = fd >= 0 ? 0 : -1;
      if (fd >= 0) ::close(fd);
    }
    if (made != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) return false;
    {
      std::lock_guard lock(standInMutex);
      auto held = standInHolders.find(path);
      if (made == 0 || held != standInHolders.end()) {
        ++standInHolders[path];
        view.madeStandIns.push_back({path, asFolder, info.st_dev, info.st_ino});
      }
    }
    if (last) return true;
    folder.reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return false;
}

void holdStandIn(const std::string& secret, MountView& view) {
  std::lock_guard lock(standInMutex);
  // Outer first, as made.
  for (auto& [path, holders] : standInHolders) {
    struct stat info {};
    if (!isInside(secret, path) || ::lstat(path.c_str(), &info) != 0) continue;
    ++holders;
    view.madeStandIns.push_back({path, S_ISDIR(info.st_mode), info.st_dev, info.st_ino});
  }
}

void removeStandInsMade(MountView& view) {
  std::vector<MadeStandIn> made;
  made.swap(view.madeStandIns);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    {
      std::lock_guard lock(standInMutex);
      auto held = standInHolders.find(it->path);
      if (held == standInHolders.end() || --held->second > 0) continue;
      standInHolders.erase(held);
    }
    UniqueFd folder = openFolderFollowingNoLink(parentOf(it->path));
    const std::string name = it->path.substr(it->path.rfind('/') + 1);
    struct stat info {};
    if (!folder.valid() || ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_dev != it->device || info.st_ino != it->inode) continue;  // the user's now
    if (it->folder) {
      ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);  // kept when something is in it
    } else if (S_ISREG(info.st_mode) && info.st_size == 0) {
      ::unlinkat(folder.get(), name.c_str(), 0);
    }
  }
}

std::vector<std::string> setAsideWhatAppeared(const MountView& view) {
  // Places whose set-aside waits for the commands holding stand-ins in them: renamed, they would
  // take those commands' masks with them.
  static std::map<std::string, std::string> waiting;  // Guarded by standInMutex.
  std::vector<std::pair<std::string, std::string>> due;
  {
    std::lock_guard lock(standInMutex);
    for (const auto& [place, runBy] : view.laterWatched) {
      // Hidden from the command (a stand-in made for a secret): what is there is not its doing.
      const bool hidden = std::any_of(view.masks.begin(), view.masks.end(),
                                      [&](const auto& mask) { return isInside(place, mask.first); });
      if (!hidden) waiting.emplace(place, runBy);
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      const bool held = std::any_of(standInHolders.begin(), standInHolders.end(),
                                    [&](const auto& standIn) { return isInside(standIn.first, it->first); });
      if (held) {
        ++it;
        continue;
      }
      due.emplace_back(*it);
      it = waiting.erase(it);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [place, runBy] : due) {
    struct stat info {};
    if (!exists(place, info)) continue;
    std::string aside = place + ".set-aside";
    for (int n = 2; exists(aside, info); ++n) aside = place + ".set-aside-" + std::to_string(n);
    if (::rename(place.c_str(), aside.c_str()) == 0) {
      lines.push_back("The command made " + place + ", read by " + runBy + "; it was set aside as " + aside + ".");
    } else {
      lines.push_back("The command made " + place + ", read by " + runBy + ", and it could not be set aside: " +
                      "remove it before that runs.");
    }
  }
  return lines;
}

int mountView(const MountView& view, int ruleset, uint64_t mountedRights) {
  // Nothing made here may reach the program's own mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  // A place the system mounted read-only stays so: only what was writable is made writable again.
  uint64_t wasWritable = 0;
  for (size_t i = 0; i < view.writable.size() && i < 64; ++i) {
    struct statvfs info {};
    if (::statvfs(view.writable[i].c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) == 0) wasWritable |= 1ULL << i;
  }
  if (view.readOnlyRoot) {
    if (int error = setAttributes("/", MOUNT_ATTR_RDONLY, 0, AT_RECURSIVE); error != 0) return error;
  }
  for (size_t i = 0; i < view.writable.size(); ++i) {
    const char* target = view.writable[i].c_str();
    if (::mount(target, target, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (!view.readOnlyRoot || i >= 64 || (wasWritable & (1ULL << i)) == 0) continue;
    if (int error = setAttributes(target, 0, MOUNT_ATTR_RDONLY); error != 0) return error;
  }
  for (const std::string& place : view.pinned) {
    const char* target = place.c_str();
    if (::mount(target, target, nullptr, MS_BIND | MS_REC, nullptr) != 0 && errno != ENOENT) return errno;
  }
  for (const FixedFolder& folder : view.fixed) {
    if (int error = fixFolder(folder); error != 0) return error;
  }
  for (const Layer& layer : view.layers) {
    const char* target = layer.path.c_str();
    // The folder below is the one at the path now: in a fixed folder, what was bound back in.
    // Where no overlay can be made there (its file system, files of another owner), the folder
    // stays read-only.
    ::mount("velta-layer", target, "overlay", MS_NOSUID | MS_NODEV, layer.options.c_str());
  }
  if (view.privateDevices) {
    // Python's multiprocessing, shells and test runners need these; the system's own are shared
    // with every other process of the user. Where one cannot be made, the command goes without.
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0) landlock::grantOn(ruleset, mountedRights, "/dev/shm");
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") == 0 &&
        ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0) {
      landlock::grantOn(ruleset, mountedRights, "/dev/pts");
      landlock::grantOn(ruleset, mountedRights, "/dev/ptmx");
    }
  }
  for (const std::string& place : view.readOnlyMounts) {
    const char* target = place.c_str();
    if (::mount(target, target, nullptr, MS_BIND, nullptr) != 0) {
      if (errno == ENOENT) continue;  // gone since the launch began
      return errno;
    }
    if (int error = setAttributes(target, MOUNT_ATTR_RDONLY, 0); error != 0) return error;
  }
  for (const auto& [place, folder] : view.standIns) {
    const int made = folder ? ::mkdir(place.c_str(), 0700) : ::mknod(place.c_str(), S_IFREG | 0600, 0);
    if (made != 0 && errno != EEXIST && errno != ENOENT) return errno;
  }
  // A secret gone since the launch began needs no mask; any other failure stops the command.
  constexpr unsigned long hidden = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  for (const auto& [place, folder] : view.masks) {
    const char* target = place.c_str();
    const int made = folder ? ::mount("velta-hidden", target, "tmpfs", hidden | MS_RDONLY, "mode=000,size=4k")
                            : ::mount(view.maskFile.c_str(), target, nullptr, MS_BIND, nullptr);
    if (made != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (!folder) {
      const uint64_t attributes = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC;
      if (int error = setAttributes(target, attributes, 0); error != 0) return error;
    }
  }
  for (const std::string& place : view.granted) landlock::grantOn(ruleset, mountedRights, place.c_str());
  return 0;
}

}  // namespace velta::kernel
