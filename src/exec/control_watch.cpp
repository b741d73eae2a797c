#include "exec/control_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "exec/kernel/path_text.h"
#include "exec/workspace_walk.h"
#include "platform/beneath.h"
#include "platform/descriptor_io.h"

namespace velta {

namespace {

// A file up to this size is kept whole at launch, so it can be put back; a larger one is known
// by its identity only.
constexpr unsigned long long kKeptBytes = 256 * 1024;

std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> out;
  for (auto& [name, type] : entriesOf(folder)) out.push_back(std::move(name));
  return out;
}

std::optional<ControlWatch::Entry> entryIn(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  ControlWatch::Entry entry;
  entry.mode = info.st_mode;
  entry.inode = info.st_ino;
  entry.size = (unsigned long long)info.st_size;
  entry.mtime = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  entry.ctime = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
  if (S_ISLNK(info.st_mode)) {
    std::string target(size_t(info.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n >= 0 && size_t(n) < target.size()) entry.bytes = target.substr(0, size_t(n));
  } else if (S_ISREG(info.st_mode) && entry.size <= kKeptBytes) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat again {};
    if (fd.valid() && ::fstat(fd.get(), &again) == 0 && again.st_ino == info.st_ino) entry.bytes = readToEnd(fd.get());
  }
  return entry;
}

// Whether git could run something different from `now` than from `before`.
bool differs(const ControlWatch::Entry& before, const ControlWatch::Entry& now) {
  if ((before.mode & S_IFMT) != (now.mode & S_IFMT)) return true;
  // A folder is run by no one; what is in it is no entry of this folder.
  if (S_ISDIR(now.mode)) return false;
  if (S_ISLNK(now.mode)) return before.bytes != now.bytes;
  if (S_ISREG(now.mode) && before.bytes && now.bytes) {
    return (before.mode & 07777) != (now.mode & 07777) || *before.bytes != *now.bytes;
  }
  return before.mode != now.mode || before.inode != now.inode || before.size != now.size ||
         before.mtime != now.mtime || before.ctime != now.ctime;
}

bool restorable(const ControlWatch::Entry& entry) {
  return entry.bytes && (S_ISREG(entry.mode) || S_ISLNK(entry.mode));
}

// Puts `entry` back as `name` in `folder`, where nothing of that name is.
bool putBack(int folder, const std::string& name, const ControlWatch::Entry& entry) {
  if (S_ISLNK(entry.mode)) return ::symlinkat(entry.bytes->c_str(), folder, name.c_str()) == 0;
  UniqueFd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return out.valid() && writeWhole(out.get(), *entry.bytes) && ::fchmod(out.get(), entry.mode & 07777) == 0;
}

// Why `entry` is not back, once putting it back failed or could not be tried.
std::string whyNotBack(const ControlWatch::Entry& entry) {
  return restorable(entry) ? std::string(std::strerror(errno)) : std::string("no copy of it was kept: too large");
}

bool isHookName(const std::string& name) {
  const auto& names = gitHookNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A link's `target` seen from the folder `base` (both relative to the workspace at `workspace`):
// the normalised relative path ("": the workspace), or nothing when it leaves the workspace.
std::optional<std::string> beneath(const std::string& base, const std::string& target, const std::string& workspace) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    if (workspace == "/") {
      path = target.substr(1);
    } else if (target == workspace) {
      path.clear();
    } else if (target.starts_with(workspace + "/")) {
      path = target.substr(workspace.size() + 1);
    } else {
      return std::nullopt;
    }
  } else {
    path = joinedPath(base, target);
  }
  return kernel::lexicallyBeneath(path);
}

// Whether `relative` is a work tree's top: a folder beneath the workspace that holds a .git entry.
bool holdsWorkTree(int root, const std::string& relative) {
  Reached at = reachBeneath(root, relative);
  struct stat info {};
  return at.error == 0 && ::fstatat(at.folder.get(), ".git", &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

const std::vector<std::string>& gitHookNames() {
  static const std::vector<std::string> names{
      "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit", "prepare-commit-msg",
      "commit-msg", "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push", "pre-receive", "update",
      "proc-receive", "post-receive", "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
      "post-rewrite", "sendemail-validate", "fsmonitor-watchman", "p4-changelist", "p4-prepare-changelist",
      "p4-post-changelist", "p4-pre-submit", "post-index-change"};
  return names;
}

std::unique_ptr<ControlWatch> ControlWatch::take(int root, const std::string& workspace,
                                                 const std::vector<std::string>& folders,
                                                 const std::vector<std::string>& shared) {
  std::unique_ptr<ControlWatch> watch(new ControlWatch);
  watch->root_.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!watch->root_.valid()) return nullptr;
  watch->workspace_ = workspace;
  std::vector<std::pair<std::string, bool>> pending;
  for (const std::string& folder : folders) pending.emplace_back(folder, false);
  for (const std::string& folder : shared) pending.emplace_back(folder, true);
  auto record = [](Folder& folder, int open) {
    for (const std::string& entry : namesIn(open)) {
      if (folder.shared && !isHookName(entry)) continue;
      if (auto found = entryIn(open, entry)) folder.entries[entry] = *found;
    }
  };
  for (size_t at = 0; at < pending.size(); ++at) {
    const auto [relative, sharing] = pending[at];
    if ((relative.empty() && !sharing) || watch->folders_.count(relative) != 0) continue;
    if (relative.empty()) {
      Folder& folder = watch->folders_[relative];
      folder.shared = true;
      folder.self = entryIn(root, ".");
      folder.present = folder.self.has_value();
      record(folder, root);
      continue;
    }
    const size_t slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // Reached through a link at launch: the user's layout, whose end is watched where it lies in
    // the workspace.
    Reached above = reachBeneath(root, parent);
    if (above.error != 0) continue;
    Folder& folder = watch->folders_[relative];
    folder.shared = sharing;
    folder.self = entryIn(above.folder.get(), name);
    if (!folder.self) continue;
    if (S_ISLNK(folder.self->mode) && folder.self->bytes) {
      // One that leads to the workspace or a work tree's top leads to where ordinary work happens.
      if (auto target = beneath(parent, *folder.self->bytes, workspace)) {
        pending.emplace_back(*target, sharing || target->empty() || holdsWorkTree(root, *target));
      }
      continue;
    }
    if (!S_ISDIR(folder.self->mode)) continue;
    folder.present = true;
    UniqueFd open(::openat(above.folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (open.valid()) record(folder, open.get());
  }
  return watch;
}

ControlWatch::Outcome ControlWatch::check() {
  Outcome outcome;
  auto say = [&](const std::string& line) { outcome.lines.emplace_back(line, true); };
  auto cannot = [&](const std::string& line) { outcome.lines.emplace_back(line, false); };
  auto shown = [&](const std::string& relative) { return joinedPath(workspace_, relative); };
  const int root = root_.get();

  // The folder's entries against those at launch: what is new or changed is set aside, what was
  // removed or changed put back.
  auto judge = [&](int folder, const std::string& relative, Folder& launch) {
    const std::string name = relative.substr(relative.rfind('/') + 1);
    std::map<std::string, Entry> current;
    for (const std::string& entry : namesIn(folder)) {
      if (launch.shared && !isHookName(entry)) continue;
      if (auto found = entryIn(folder, entry)) current[entry] = *found;
    }
    // What git's own work writes in info/, data that names no program: the refs list for dumb
    // transports (git gc) and the paths a sparse checkout keeps. No hook has these names.
    auto gitsData = [&](const std::string& entry, const Entry& state) {
      return name == "info" && !S_ISLNK(state.mode) && (entry == "refs" || entry == "sparse-checkout");
    };
    std::vector<std::string> asides;
    for (const auto& [entry, state] : current) {
      if (gitsData(entry, state)) continue;
      auto before = launch.entries.find(entry);
      const bool made = before == launch.entries.end();
      if (!made && !differs(before->second, state)) continue;
      const std::string place = shown(joinedPath(relative, entry));
      const std::string what = made ? "left " : "changed ";
      auto aside = setAside(folder, entry);
      if (!aside) {
        cannot("The command " + what + place + ", which git may run later, and it could not be set aside (" +
               std::strerror(errno) + "): remove it before running git there.");
        continue;
      }
      asides.push_back(*aside);
      std::string line = "The command " + what + place + ", which git may run later: set aside as " +
                         shown(joinedPath(relative, *aside));
      if (!made) {
        if (!restorable(before->second) || !putBack(folder, entry, before->second)) {
          cannot(line + "; the one from before the command could not be put back (" + whyNotBack(before->second) +
                 ").");
          continue;
        }
        line += ", the one from before the command put back";
      }
      say(line + ". Only a command approved at the destructive level may leave it.");
    }
    for (const auto& [entry, state] : launch.entries) {
      if (current.count(entry) != 0 || S_ISDIR(state.mode) || gitsData(entry, state)) continue;
      const std::string place = shown(joinedPath(relative, entry));
      if (restorable(state) && putBack(folder, entry, state)) {
        say("The command removed " + place + "; it was put back.");
      } else {
        cannot("The command removed " + place + " and it could not be put back (" + whyNotBack(state) + ").");
      }
    }
    // What was set aside runs nothing (no execute bits, no hook's name): a later check leaves it.
    // Where ordinary work happens, no check looks at a name that is not a hook's.
    for (const std::string& aside : asides) {
      if (launch.shared) break;
      if (auto set = entryIn(folder, aside)) launch.entries[aside] = *set;
    }
  };

  for (auto& [relative, launch] : folders_) {
    if (relative.empty()) {
      // The workspace itself, open since launch whatever mode the command gave it: opened up to
      // its owner for the work, then left with the command's mode.
      struct stat self {};
      if (::fstat(root, &self) != 0) continue;
      const bool owned = self.st_uid == ::geteuid();
      if (owned && (self.st_mode & 0700) != 0700) ::fchmod(root, (self.st_mode & 07777) | 0700);
      judge(root, relative, launch);
      if (owned && (self.st_mode & 0700) != 0700) ::fchmod(root, self.st_mode & 07777);
      continue;
    }
    const size_t slash = relative.rfind('/');
    const std::string parentPath = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    Reached above = reachBeneath(root, parentPath);
    if (above.error == ENOENT) continue;  // gone with what holds it: git finds nothing there
    // A .git turned into a file (git submodule absorbgitdirs) is judged by where it leads, with
    // the repositories.
    if (above.failed == ".git" || above.failed.ends_with("/.git")) continue;
    if (above.error != 0) {
      // A link or file in a folder's place leads git elsewhere; one that cannot be opened hides
      // what is there.
      const size_t cut = above.failed.rfind('/');
      const std::string holderPath = cut == std::string::npos ? std::string() : above.failed.substr(0, cut);
      const std::string part = cut == std::string::npos ? above.failed : above.failed.substr(cut + 1);
      Reached holder = reachBeneath(root, holderPath);
      struct stat info {};
      if (holder.error == 0 && ::fstatat(holder.folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(info.st_mode)) {
        if (auto aside = setAside(holder.folder.get(), part)) {
          say("The command put " + shown(above.failed) + " in a folder's place, which leads git to what it runs; "
              "it was set aside as " + shown(joinedPath(holderPath, *aside)) + ".");
          continue;
        }
      }
      cannot(shown(relative) + ", where git finds what it runs, could not be checked (" + std::strerror(above.error) +
             "): " + kUncheckedFolderAdvice);
      continue;
    }
    const int parent = above.folder.get();
    auto now = entryIn(parent, name);
    if (!now) continue;  // removed: git finds nothing to run there
    // The user's own link, as it was: what it leads to is watched on its own.
    if (launch.self && !launch.present && !differs(*launch.self, *now)) continue;
    if (!S_ISDIR(now->mode) || (launch.self && !launch.present)) {
      if (auto aside = setAside(parent, name)) {
        say("The command replaced " + shown(relative) + ", which leads git to what it runs; it was "
            "set aside as " + shown(joinedPath(parentPath, *aside)) + ".");
      } else {
        cannot("The command replaced " + shown(relative) + ", which leads git to what it runs, and it "
               "could not be set aside (" + std::strerror(errno) + "): remove it before running git there.");
        continue;
      }
      if (launch.self && !launch.present) {
        if (!restorable(*launch.self) || !putBack(parent, name, *launch.self)) {
          cannot("What was " + shown(relative) + " before the command could not be put back (" +
                 whyNotBack(*launch.self) + ").");
        }
        continue;
      }
      if (!launch.present) continue;
      if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        cannot("The folder " + shown(relative) + " could not be made again (" + std::strerror(errno) +
               "): what it held before the command is missing.");
        continue;
      }
      now = entryIn(parent, name);
      if (!now) continue;
    }
    // The folder takes the work whatever mode the command gave it, and ends with the mode it had
    // (one where ordinary work happens, with the command's).
    const unsigned wanted = (launch.present && !launch.shared ? launch.self->mode : now->mode) & 07777;
    struct stat owner {};
    const bool owned = ::fstatat(parent, name.c_str(), &owner, AT_SYMLINK_NOFOLLOW) == 0 && owner.st_uid == ::geteuid();
    if (owned && (now->mode & 07777) != (wanted | 0700)) ::fchmodat(parent, name.c_str(), wanted | 0700, 0);
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
      cannot(shown(relative) + ", where git finds what it runs, could not be checked (" + std::strerror(errno) +
             "): " + kUncheckedFolderAdvice);
      continue;
    }
    judge(folder.get(), relative, launch);
    struct stat after {};
    if (owned && ::fstat(folder.get(), &after) == 0 && (after.st_mode & 07777) != wanted) {
      ::fchmod(folder.get(), wanted);
    }
  }
  return outcome;
}

}  // namespace velta
