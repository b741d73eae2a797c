#include "exec/kernel/view.h"

#include <dirent.h>
#include <stdio.h>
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
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "exec/kernel/landlock.h"
#include "exec/kernel/path_text.h"
#include "platform/beneath.h"

namespace velta::kernel {

namespace {

// Sets and clears a mount's attributes and nothing else: a remount would have to repeat the flags
// the parent namespace locked. Only system calls.
int setAttributes(const char* target, uint64_t set, uint64_t clear, unsigned flags = 0) {
  mount_attr attributes{set, clear, 0, 0};
  return ::syscall(SYS_mount_setattr, AT_FDCWD, target, flags, &attributes, sizeof attributes) == 0 ? 0 : errno;
}

bool exists(const std::string& path, struct stat& info) { return ::lstat(path.c_str(), &info) == 0; }

// Whether `path` is `folder` + "/" + `name`.
bool isEntryOf(std::string_view path, std::string_view folder, std::string_view name) {
  return path.size() == folder.size() + 1 + name.size() && path.starts_with(folder) && path[folder.size()] == '/' &&
         path.ends_with(name);
}

// How many fixed folders keep their folder as it was open until the ones below are fixed.
constexpr size_t kKeptOriginals = 256;

// The fixed folder, among those before `at`, whose entry (a folder) the one at `at` is; -1 for
// none. A folder fixed in turn is not bound there first: it is reached through the one above it.
int fixedAbove(const std::vector<FixedFolder>& fixed, size_t at) {
  const std::string_view path = fixed[at].path;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return -1;
  const std::string_view parent = path.substr(0, slash), name = path.substr(slash + 1);
  for (size_t i = std::min(at, kKeptOriginals); i-- > 0;) {
    if (fixed[i].path != parent) continue;
    for (const FixedFolder::Entry& entry : fixed[i].entries) {
      if (entry.name == name && entry.kind == FixedFolder::Entry::folder) return int(i);
    }
    return -1;
  }
  return -1;
}

// Whether the entry `name` of the fixed folder at `at` is itself fixed later, and no folder fixed
// before it is staged from a folder in it (its path goes through the entry bound there).
bool fixedBelow(const std::vector<FixedFolder>& fixed, size_t at, std::string_view name) {
  if (at >= kKeptOriginals) return false;
  for (size_t i = at + 1; i < fixed.size(); ++i) {
    if (!isEntryOf(fixed[i].path, fixed[at].path, name)) continue;
    if (fixedAbove(fixed, i) != int(at)) return false;
    for (size_t k = at + 1; k < i; ++k) {
      if (!fixed[k].stage.empty() && isInside(fixed[k].stage, fixed[i].path)) return false;
    }
    return true;
  }
  return false;
}

// Whether the fixed folder at `at` is made in the empty file system of the one above it, where
// that one left only its place: one file system fewer for the kernel to make and take down.
bool inFolderAbove(const std::vector<FixedFolder>& fixed, size_t at) {
  if (!fixed[at].stage.empty()) return false;
  const int above = fixedAbove(fixed, at);
  if (above < 0 || !fixed[size_t(above)].stage.empty()) return false;
  const std::string_view path = fixed[at].path;
  return fixedBelow(fixed, size_t(above), path.substr(path.rfind('/') + 1));
}

// An empty file system over `folder.path` (or, within the one above it, an empty folder) with
// each of its entries in it again: a copy of each link, and each other entry bound from the
// folder as it was (`original`; its mounts below included), or the command's own layer; an entry
// fixed in turn only as the place it is fixed at. Made read-only afterwards, so nothing is added,
// removed or renamed in it; or, staged, the command's own folder in its place, where what it adds
// lands. Only system calls.
int fixFolder(const std::vector<FixedFolder>& fixed, size_t at, int original) {
  const FixedFolder& folder = fixed[at];
  const char* path = folder.path.c_str();
  int error = 0;
  const bool staged = !folder.stage.empty();
  const int made = staged                     ? ::mount(folder.stage.c_str(), path, nullptr, MS_BIND, nullptr)
                   : inFolderAbove(fixed, at) ? ::chmod(path, folder.mode)
                                              : ::mount("velta-fixed", path, "tmpfs", MS_NOSUID | MS_NODEV,
                                                        folder.options.c_str());
  if (made != 0) return errno;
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
    if (isFolder && entry.kind == FixedFolder::Entry::folder && fixedBelow(fixed, at, entry.name)) continue;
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
  return error;
}

// Read-only once the folders made within it are whole.
int fixedReadOnly(const std::vector<FixedFolder>& fixed, size_t at) {
  if (!fixed[at].stage.empty() || inFolderAbove(fixed, at)) return 0;
  return setAttributes(fixed[at].path.c_str(), MOUNT_ATTR_RDONLY, 0);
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
      if (!exists(place, info) && ::mkdir(place.c_str(), 0755) == 0) placesWritten();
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

namespace {

// One name of a folder as fixedFolderOf keeps it; nothing for a socket left out or a name gone.
std::optional<FixedFolder::Entry> entryOf(const std::string& folder, std::string name, bool leaveOutSockets) {
  using Entry = FixedFolder::Entry;
  struct stat entry {};
  const std::string path = folder + "/" + name;
  if (::lstat(path.c_str(), &entry) != 0) return std::nullopt;
  if (S_ISSOCK(entry.st_mode) && leaveOutSockets) return std::nullopt;
  if (S_ISLNK(entry.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
    if (size <= 0) return std::nullopt;
    target.resize(size_t(size));
    return Entry{std::move(name), Entry::link, std::move(target)};
  }
  return Entry{std::move(name), S_ISDIR(entry.st_mode) ? Entry::folder : Entry::file, {}};
}

// A folder's entries as last read. They stand while the folder keeps its identity and its times,
// once those times lie seconds before the reading: a name made or removed, or a link replaced,
// changes them, unless within the file system clock's tick of the change before.
struct Listing {
  FolderStamp stamp;
  std::vector<FixedFolder::Entry> entries;
  uint64_t forgotten = 0;
};

// `folder` fixed with no entry yet: the empty file system in its place has its mode.
FixedFolder emptyFixedFolder(const std::string& folder, const struct stat& info) {
  FixedFolder made;
  made.path = folder;
  char mode[32];
  std::snprintf(mode, sizeof mode, "mode=%04o", unsigned(info.st_mode & 07777));
  made.options = mode;
  made.mode = unsigned(info.st_mode & 07777);
  return made;
}

}  // namespace

FixedFolder fixedFolderOf(const std::string& folder, const struct stat& info, bool leaveOutSockets) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, bool>, Listing> read;
  FixedFolder made = emptyFixedFolder(folder, info);
  const auto key = std::make_pair(folder, leaveOutSockets);
  {
    std::lock_guard lock(mutex);
    if (auto found = read.find(key); found != read.end() && found->second.stamp == stampOf(info) &&
        found->second.forgotten == timesForgotten()) {
      made.entries = found->second.entries;
      return made;
    }
  }
  const int64_t now = nowNanoseconds();
  const uint64_t forgotten = timesForgotten();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return made;
  while (dirent* found = ::readdir(dir)) {
    std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    if (auto entry = entryOf(folder, std::move(name), leaveOutSockets)) made.entries.push_back(std::move(*entry));
  }
  ::closedir(dir);
  if (const FolderStamp stamp = stampOf(info); stamp.settledAt(now)) {
    std::lock_guard lock(mutex);
    if (read.size() >= 256) read.clear();
    read.insert_or_assign(key, Listing{stamp, made.entries, forgotten});
  }
  return made;
}

void privateTemporaryFolders(MountView& view, const std::vector<std::string>& kept) {
  using Entry = FixedFolder::Entry;
  for (const char* shared : {"/tmp", "/var/tmp"}) {
    const std::optional<std::string> real = realPath(shared);
    struct stat info {};
    if (!real || *real == "/" || ::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const auto same = [&](const FixedFolder& folder) { return folder.path == *real; };
    if (std::any_of(view.fixed.begin(), view.fixed.end(), same)) continue;  // /var/tmp leading to /tmp
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return isInside(*real, k); })) continue;
    // Only the names leading to what is kept: a shared temporary folder may hold thousands.
    std::set<std::string> leading;
    for (const std::string& place : kept) {
      if (!isInside(place, *real)) continue;
      const std::string below = place.substr(real->size() + 1);
      leading.insert(below.substr(0, below.find('/')));
    }
    FixedFolder made = emptyFixedFolder(*real, info);
    for (const std::string& name : leading) {
      if (std::optional<Entry> entry = entryOf(*real, name, true)) made.entries.push_back(std::move(*entry));
    }
    view.fixed.push_back(std::move(made));
  }
  std::stable_sort(view.fixed.begin(), view.fixed.end(),
                   [](const FixedFolder& a, const FixedFolder& b) { return a.path < b.path; });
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

bool hiddenName(const std::string& name) { return !name.empty() && name.front() == '.'; }

// `from` moved to `to`, which must not exist: renamed where both lie on one file system, else
// copied whole (links as links, modes kept) and then removed.
bool moveWhole(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EXDEV) return false;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(from, error);
  if (error) return false;
  if (std::filesystem::is_directory(status)) {
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    using Copy = std::filesystem::copy_options;
    std::filesystem::copy(from, to, Copy::recursive | Copy::copy_symlinks, error);
    if (!error) std::filesystem::permissions(to, status.permissions(), error);
  } else {
    std::filesystem::copy(from, to, std::filesystem::copy_options::copy_symlinks, error);
  }
  if (error) return false;
  std::filesystem::remove_all(from, error);
  return true;
}

}  // namespace

std::vector<std::string> mergeStaged(const MountView& view, const std::string& keepAside) {
  std::vector<std::string> lines;
  std::string aside;  // made at the first entry kept aside
  for (const FixedFolder& folder : view.fixed) {
    if (folder.stage.empty()) continue;
    std::set<std::string> atLaunch(folder.ownNames.begin(), folder.ownNames.end());
    for (const FixedFolder::Entry& entry : folder.entries) atLaunch.insert(entry.name);
    std::set<std::string> later(folder.laterNames.begin(), folder.laterNames.end());
    std::vector<std::string> added;
    if (DIR* dir = ::opendir(folder.stage.c_str())) {
      while (dirent* found = ::readdir(dir)) {
        const std::string name = found->d_name;
        if (name != "." && name != ".." && !atLaunch.contains(name)) added.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(added.begin(), added.end());
    for (const std::string& name : added) {
      const std::string from = folder.stage + "/" + name;
      const std::string place = folder.path + "/" + name;
      struct stat info {};
      const bool runsLater = name != ".git" && (later.contains(name) || (folder.laterHidden && hiddenName(name)));
      if (!runsLater && ::lstat(place.c_str(), &info) != 0 && errno == ENOENT && moveWhole(from, place)) continue;
      const std::string why = runsLater ? "which something may run later" : "a name taken meanwhile";
      if (aside.empty()) {
        std::error_code error;
        std::filesystem::create_directories(keepAside, error);
        std::string pattern = keepAside + "/command-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) aside = pattern;
      }
      if (!aside.empty() && moveWhole(from, aside + "/" + name)) {
        lines.push_back("The command made " + place + " (" + why + "); it was not put there but kept aside as " +
                        aside + "/" + name + ".");
      } else {
        lines.push_back("The command made " + place + " (" + why + "); it was not put there and could not be "
                        "kept aside.");
      }
    }
  }
  return lines;
}

std::vector<std::string> setAsideWhatAppeared(const MountView& view) {
  std::vector<std::string> lines;
  for (const auto& [place, runBy] : view.laterWatched) {
    // Hidden from the command (a secret's place): what is there is not its doing.
    const bool hidden = std::any_of(view.masks.begin(), view.masks.end(),
                                    [&](const auto& mask) { return isInside(place, mask.first); });
    struct stat info {};
    if (hidden || !exists(place, info)) continue;
    const size_t slash = place.rfind('/');
    UniqueFd folder(::open(slash == 0 ? "/" : place.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string name = place.substr(slash + 1);
    std::optional<std::string> aside = folder.valid() ? setAside(folder.get(), name) : std::nullopt;
    if (aside) {
      lines.push_back("The command made " + place + ", read by " + runBy + "; it was set aside as " +
                      place.substr(0, slash + 1) + *aside + ".");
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
  if (view.ownFoldersFd >= 0) {
    const int own = ::open(view.ownFolders.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return errno;
    const int placed = ::dup3(own, view.ownFoldersFd, O_CLOEXEC);
    const int error = errno;
    ::close(own);
    if (placed < 0) return error;
  }
  for (const std::string& place : view.pinned) {
    const char* target = place.c_str();
    if (::mount(target, target, nullptr, MS_BIND | MS_REC, nullptr) != 0 && errno != ENOENT) return errno;
  }
  // Before the fixed folders and the layers: a folder bound onto itself takes none of the mounts
  // below it, so made later it would uncover what they hide (a fixed folder's new names, a layer);
  // made first, what a fixed folder binds back from it is read-only too.
  for (const std::string& place : view.readOnlyMounts) {
    const char* target = place.c_str();
    if (::mount(target, target, nullptr, MS_BIND, nullptr) != 0) {
      if (errno == ENOENT) continue;  // gone since the launch began
      return errno;
    }
    if (int error = setAttributes(target, MOUNT_ATTR_RDONLY, 0); error != 0) return error;
  }
  // Each folder as it was, kept open until those below it are fixed.
  int originals[kKeptOriginals];
  size_t kept = 0;
  int error = 0;
  for (size_t i = 0; i < view.fixed.size() && error == 0; ++i) {
    const int above = fixedAbove(view.fixed, i);
    const std::string& path = view.fixed[i].path;
    const int original =
        above >= 0 && originals[above] >= 0
            ? ::openat(originals[above], path.c_str() + path.rfind('/') + 1, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
            : ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Gone since the launch began: nothing there to fix.
    if (original < 0 && errno != ENOENT) error = errno;
    if (original >= 0) error = fixFolder(view.fixed, i, original);
    if (i < kKeptOriginals) {
      originals[kept++] = original;
    } else if (original >= 0) {
      // None is made within it.
      if (error == 0) error = fixedReadOnly(view.fixed, i);
      ::close(original);
    }
  }
  for (size_t i = 0; i < kept; ++i) {
    if (originals[i] < 0) continue;
    if (error == 0) error = fixedReadOnly(view.fixed, i);
    ::close(originals[i]);
  }
  if (error != 0) return error;
  for (const Layer& layer : view.layers) {
    const char* target = layer.path.c_str();
    // The folder below is the one at the path now: in a fixed folder, what was bound back in.
    // Where no overlay can be made there (its file system, files of another owner), the folder
    // is read-only, also where the command writes around it.
    if (::mount("velta-layer", target, "overlay", MS_NOSUID | MS_NODEV, layer.options.c_str()) == 0) continue;
    if (errno == EINVAL && !layer.olderOptions.empty() &&
        ::mount("velta-layer", target, "overlay", MS_NOSUID | MS_NODEV, layer.olderOptions.c_str()) == 0) {
      continue;
    }
    if (::mount(target, target, nullptr, MS_BIND, nullptr) != 0) {
      if (errno == ENOENT) continue;  // gone since the launch began
      return errno;
    }
    if (int error = setAttributes(target, MOUNT_ATTR_RDONLY, 0); error != 0) return error;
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
  for (const auto& [place, link] : view.staged) {
    constexpr unsigned clone = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW;
    const int tree = int(::syscall(SYS_open_tree, AT_FDCWD, link.c_str(), clone));
    if (tree < 0) return errno;
    const int moved = int(::syscall(SYS_move_mount, tree, "", AT_FDCWD, place.c_str(), MOVE_MOUNT_F_EMPTY_PATH));
    const int error = errno;
    ::close(tree);
    // Gone since the launch began: nothing of the user's to hold.
    if (moved != 0 && error != ENOENT) return error;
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
