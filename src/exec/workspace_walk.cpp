#include "exec/workspace_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/beneath.h"
#include "platform/change_notifications.h"
#include "platform/unique_fd.h"
#include "safety/programs/other_repositories.h"

namespace velta {

namespace {

// A change within the file system clock's tick (a second on some) of a stamp leaves the folder's
// times as the stamp saw them: a folder changed this recently is read again at the next search.
constexpr int64_t kSettledNanoseconds = 2'000'000'000;
// Trees kept for this many workspaces; the one searched longest ago goes first.
constexpr size_t kTreesKept = 16;
// What names or moves a folder's entries, or changes whether it can be read. A file's attributes
// (an event with a name) change nothing the search reads.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;

int64_t nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

struct Folder {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t changed = 0;
  bool stamped = false;
  // Its entries were read after its stamp and the stamp was settled then: they stand while the
  // stamp does.
  bool settled = false;
  // Not readable at its stamp.
  bool unreadable = false;
  // Changed since a search and not read since: what is in it is unknown (why).
  std::optional<std::string> unknown;
  std::optional<DotGitEntry> dotGit;
  std::map<std::string, DotGitEntry> others;  // by folder name: otherRepositoryTools()
  // git takes the folder itself for a repository (a bare one, a dotfiles one): not entered.
  bool repository = false;
  // Its watch descriptor (-1: none), and whether a notification named it since it was read.
  int watch = -1;
  bool noted = false;
  // It or a folder below it must be looked at: unwatched, noted, unknown or never stamped.
  bool pending = true;
  // It or a folder below it holds something a search reports.
  bool holds = true;
  // Kept in place (a node's address is its watch's key), never moved to another map.
  std::map<std::string, Folder> folders;
};

struct Tree {
  std::mutex mutex;
  bool searched = false;  // Guarded by mutex; so are all below.
  bool unknown = false;   // some folder in it is
  Folder top;
  // Change notifications on its folders, kept only where the workspace's file system gives one for
  // every change this kernel makes (a local one): a folder whose watch said nothing since it was
  // read is passed over, with no look at it. The mounts there are watched beside them.
  UniqueFd notify;
  std::optional<MountWatch> mounts;
  dev_t device = 0;
  std::map<int, Folder*> watched;
};

std::mutex treesMutex;
std::list<std::pair<std::string, std::shared_ptr<Tree>>> trees;  // newest first; guarded by treesMutex

std::shared_ptr<Tree> treeFor(const std::string& workspace) {
  std::lock_guard lock(treesMutex);
  for (auto it = trees.begin(); it != trees.end(); ++it) {
    if (it->first != workspace) continue;
    trees.splice(trees.begin(), trees, it);
    return it->second;
  }
  trees.emplace_front(workspace, std::make_shared<Tree>());
  // A tree that holds an unknown folder is kept: forgetting it would forget that too. One being
  // searched is kept alive by its searcher.
  for (auto it = std::prev(trees.end()); trees.size() > kTreesKept && it != trees.begin();) {
    auto here = it--;
    bool unknown = true;
    if (std::unique_lock busy(here->second->mutex, std::try_to_lock); busy.owns_lock()) unknown = here->second->unknown;
    if (!unknown) trees.erase(here);
  }
  return trees.front().second;
}

// The user's own processes may add names to `info`'s folder: its owner, or one it lets write.
bool writableByUser(const struct stat& info) {
  if (::geteuid() == 0 || info.st_uid == ::geteuid()) return true;
  if (info.st_mode & S_IWOTH) return true;
  if ((info.st_mode & S_IWGRP) == 0) return false;
  if (info.st_gid == ::getegid()) return true;
  gid_t groups[256];
  const int count = ::getgroups(256, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] == info.st_gid) return true;
  }
  return false;
}

// A tree's notifications, where its file system gives them and the kernel has one to spare.
void startNotifications(Tree& tree, int root, const std::string& workspace) {
  struct stat info {};
  if (::fstat(root, &info) != 0 || !notifiesEveryChange(root)) return;
  UniqueFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notify.valid()) return;
  std::optional<MountWatch> mounts = MountWatch::open(workspace);
  if (!mounts) return;
  tree.mounts = std::move(mounts);
  tree.notify = std::move(notify);
  tree.device = info.st_dev;
}

// Marks each folder the notifications since the last search name. False when they may not name
// every change: none are kept, the queue overflowed, or a mount came or went.
bool takeNotifications(Tree& tree) {
  if (!tree.notify.valid()) return false;
  bool whole = true;
  if (tree.mounts->changed()) whole = false;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t size = ::read(tree.notify.get(), buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) break;
    for (const char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) != 0) whole = false;
      auto found = tree.watched.find(event->wd);
      if (found == tree.watched.end()) continue;
      if ((event->mask & IN_IGNORED) != 0) {
        found->second->watch = -1;
        tree.watched.erase(found);
      } else if (event->len == 0 || (event->mask & IN_ATTRIB) == 0) {
        found->second->noted = true;
      }
    }
  }
  return whole;
}

// Whether `folder` or one below it must be looked at, and whether it holds anything to report,
// noted in each.
void markPending(Folder& folder) {
  folder.pending = folder.watch < 0 || folder.noted || folder.unknown || !folder.stamped;
  folder.holds = folder.dotGit || !folder.others.empty() || folder.repository || folder.unknown;
  for (auto& [name, child] : folder.folders) {
    markPending(child);
    folder.pending = folder.pending || child.pending;
    folder.holds = folder.holds || child.holds;
  }
}

class Search {
 public:
  Search(Tree& tree, bool notified, int64_t started, const std::vector<std::string>& skipped)
      : tree_(tree), notified_(notified), revisit_(tree.searched), started_(started),
        skipped_(skipped.begin(), skipped.end()) {}

  // `folder` opened as `fd` (read or path only), at `relative`: stamped, read when it changed,
  // and each folder in it in turn. Depth-first with a descriptor per level on the way down.
  void run(Folder& top, UniqueFd rootFd) {
    struct Frame {
      Folder* folder;
      UniqueFd fd;
      std::string relative;
      std::map<std::string, Folder>::iterator next;
      bool read;  // its entries were read just now: each folder in it is looked at
    };
    std::vector<Frame> stack;
    if (!visit(top, rootFd, "")) {
      collect(top, "");
      return;
    }
    stack.push_back({&top, std::move(rootFd), "", top.folders.begin(), read_});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.folder->folders.end()) {
        stack.pop_back();
        continue;
      }
      auto here = frame.next++;
      Folder& child = here->second;
      const std::string relative = joinedPath(frame.relative, here->first);
      if (skipped_.count(relative) != 0) continue;
      // Nothing below it changed since it was read, as its notifications say: in place still,
      // unless its folder was read again.
      if (notified_ && !frame.read && !child.pending) {
        collect(child, relative);
        continue;
      }
      // A folder with none in it whose stamp stands needs no more than its stamp.
      if (child.stamped && child.settled && !child.unknown && child.folders.empty()) {
        struct stat info {};
        if (::fstatat(frame.fd.get(), here->first.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_dev == child.device && info.st_ino == child.inode && nanoseconds(info.st_ctim) == child.changed) {
          found(child, relative);
          continue;
        }
      }
      UniqueFd fd(::openat(frame.fd.get(), here->first.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
          // Gone or swapped for something else since its folder was read: a folder changed this
          // way moved its own stamp, and is read at the next search.
          frame.folder->settled = false;
          forget(child);
          frame.folder->folders.erase(here);
        } else if (errno == EACCES) {
          // Its folder cannot be searched: neither could the user's processes reach in since
          // its stamp, unless that changed.
          collect(child, relative);
        } else {
          lost(child, std::strerror(errno));
          collect(child, relative);
        }
        continue;
      }
      if (!visit(child, fd, relative)) {
        collect(child, relative);
        continue;
      }
      stack.push_back({&child, std::move(fd), relative, child.folders.begin(), read_});
    }
  }

  WorkspaceSearch result;

 private:
  // Drops the watch of `folder` where it is the one that holds it.
  void unwatch(Folder& folder) {
    if (folder.watch < 0) return;
    if (auto held = tree_.watched.find(folder.watch); held != tree_.watched.end() && held->second == &folder) {
      ::inotify_rm_watch(tree_.notify.get(), folder.watch);
      tree_.watched.erase(held);
    }
    folder.watch = -1;
  }

  // Before a folder leaves the tree: the watches of it and of those below it.
  void forget(Folder& folder) {
    unwatch(folder);
    for (auto& [name, child] : folder.folders) forget(child);
  }

  // Before `folder`'s entries are read: a watch on it as `fd` names it, so nothing changed after
  // the read goes unnoted. A folder on another device, or one the kernel gives no watch, is
  // looked at at every search.
  void watch(Folder& folder, const UniqueFd& fd, const struct stat& info) {
    folder.noted = false;
    if (!tree_.notify.valid() || info.st_dev != tree_.device) {
      unwatch(folder);
      return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    const int wd = ::inotify_add_watch(tree_.notify.get(), path.c_str(), kFolderEvents);
    if (wd == folder.watch) return;
    unwatch(folder);
    if (wd < 0) return;
    auto [held, made] = tree_.watched.emplace(wd, &folder);
    if (!made) {
      // The folder another path led to before is here now: that path is looked at afresh.
      held->second->watch = -1;
      held->second = &folder;
    }
    folder.watch = wd;
  }

  // Stamps `folder` and reads it again when its stamp moved; false when its folders are not to
  // be entered (what was known of them stands, or it is unknown).
  bool visit(Folder& folder, const UniqueFd& fd, const std::string& relative) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
      lost(folder, std::strerror(errno));
      return false;
    }
    const bool same = folder.stamped && folder.device == info.st_dev && folder.inode == info.st_ino &&
                      folder.changed == nanoseconds(info.st_ctim);
    const bool quiet = notified_ && folder.watch >= 0 && !folder.noted;
    const bool trusted = same && (folder.settled || quiet) && !folder.unknown;
    read_ = !trusted;
    folder.device = info.st_dev;
    folder.inode = info.st_ino;
    folder.changed = nanoseconds(info.st_ctim);
    folder.stamped = true;
    folder.settled = folder.changed < started_ - kSettledNanoseconds;
    if (trusted) {
      found(folder, relative);
      return !folder.unreadable && !folder.repository;
    }
    watch(folder, fd, info);
    std::vector<std::string> folders;
    std::optional<DotGitEntry> dotGit;
    std::map<std::string, DotGitEntry> others;
    bool repository = false;
    if (int error = entriesOf(fd, folders, dotGit, others, repository); error != 0) {
      folder.unreadable = true;
      if (!writableByUser(info)) {
        // No process of the user's could have put anything in it.
        for (auto& [name, child] : folder.folders) forget(child);
        folder.folders.clear();
        folder.dotGit.reset();
        folder.others.clear();
        folder.unknown.reset();
        return false;
      }
      // On a workspace's first search it is the user's as it was; afterwards, changed and not
      // read, what is in it is unknown until it is read.
      if (revisit_ && !folder.unknown) folder.unknown = std::strerror(error);
      return false;
    }
    folder.repository = repository && !relative.empty();
    if (folder.repository) folders.clear();
    keepOnly(folder, std::move(folders));
    folder.dotGit = dotGit;
    folder.others = std::move(others);
    folder.unknown.reset();
    folder.unreadable = false;
    found(folder, relative);
    return !folder.repository;
  }

  void found(const Folder& folder, const std::string& relative) {
    if (folder.dotGit) result.dotGits[joinedPath(relative, ".git")] = *folder.dotGit;
    for (const auto& [name, entry] : folder.others) result.dotHgs[joinedPath(relative, name)] = entry;
    if (folder.repository) result.repositories[relative] = DotGitEntry{S_IFDIR, folder.inode};
  }

  // The folders in `folder` become `names`: those known keep what is known of them, in place.
  void keepOnly(Folder& folder, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    auto name = names.begin();
    for (auto known = folder.folders.begin(); known != folder.folders.end();) {
      while (name != names.end() && *name < known->first) folder.folders.emplace_hint(known, *name++, Folder{});
      if (name != names.end() && *name == known->first) {
        ++name;
        ++known;
      } else {
        forget(known->second);
        known = folder.folders.erase(known);
      }
    }
    for (; name != names.end(); ++name) folder.folders.emplace_hint(folder.folders.end(), *name, Folder{});
  }

  // Reads the names in `fd`: its folders, its .git entry, and whether git takes it for a git
  // folder as it would (a HEAD, and objects and refs folders or a common-folder pointer). Returns
  // 0 or the errno that stopped it.
  static int entriesOf(const UniqueFd& fd, std::vector<std::string>& folders, std::optional<DotGitEntry>& dotGit,
                       std::map<std::string, DotGitEntry>& others, bool& repository) {
    bool head = false, objects = false, refs = false, common = false;
    // A description of its own, read from the start; it needs the right to read the folder and
    // to pass through it, without which the names would lead nowhere the search can follow.
    const int copy = ::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
      const int error = errno;
      if (copy >= 0) ::close(copy);
      return error;
    }
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat about {};
        if (::fstatat(fd.get(), entry->d_name, &about, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = IFTODT(about.st_mode);
      }
      if (name == ".git") {
        // What git finds there the check judges from it; a git folder is no work tree to search.
        dotGit = DotGitEntry{unsigned(DTTOIF(type)), entry->d_ino};
        continue;
      }
      if (otherRepositoryToolFor(name) != nullptr) {
        // Another version control system's own folder, judged the same way.
        others[std::string(name)] = DotGitEntry{unsigned(DTTOIF(type)), entry->d_ino};
        continue;
      }
      head = head || (name == "HEAD" && (type == DT_REG || type == DT_LNK));
      objects = objects || (name == "objects" && type == DT_DIR);
      refs = refs || (name == "refs" && type == DT_DIR);
      common = common || (name == "commondir" && type == DT_REG);
      if (type != DT_DIR) continue;
      folders.emplace_back(name);
      errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    repository = head && ((objects && refs) || common);
    return error;
  }

  // A folder that could not be opened or stamped: on a workspace's first search it is the user's
  // as it was, afterwards what is in it is unknown until it is read.
  void lost(Folder& folder, const std::string& why) {
    folder.settled = false;
    if (revisit_ && !folder.unknown) folder.unknown = why;
  }

  // What was known below a folder not entered this time, its unknown ones included.
  void collect(const Folder& folder, const std::string& relative) {
    if (folder.unknown) result.unsearched.emplace_back(relative, *folder.unknown);
    found(folder, relative);
    for (const auto& [name, child] : folder.folders) {
      // What holds nothing to report was known at the search's start, while notifications are whole.
      if (!notified_ || child.holds) collect(child, joinedPath(relative, name));
    }
  }

  Tree& tree_;
  bool notified_;
  bool read_ = false;  // the last visit read its folder's entries
  bool revisit_;
  int64_t started_;
  std::set<std::string> skipped_;
};

}  // namespace

WorkspaceSearch searchWorkspace(int root, const std::string& workspace, const std::vector<std::string>& skipped) {
  std::shared_ptr<Tree> tree = treeFor(workspace);
  std::lock_guard lock(tree->mutex);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Tried again while there are none: a failure may pass (no descriptor left), and a folder
  // searched without a watch is looked at until it has one.
  if (!tree->notify.valid()) startNotifications(*tree, root, workspace);
  const bool notified = takeNotifications(*tree);
  if (notified) markPending(tree->top);
  Search search(*tree, notified, nanoseconds(now), skipped);
  UniqueFd fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) {
    search.result.unsearched.emplace_back("", std::strerror(errno));
    return std::move(search.result);
  }
  search.run(tree->top, std::move(fd));
  tree->searched = true;
  tree->unknown = !search.result.unsearched.empty();
  // An unknown folder is said at every search until it has been read.
  return std::move(search.result);
}

void forgetWorkspaceSearches() {
  std::lock_guard lock(treesMutex);
  trees.clear();
}

}  // namespace velta
