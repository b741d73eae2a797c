#include "exec/kernel/containment.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "exec/kernel/landlock.h"
#include "safety/places/later_places.h"
#include "exec/kernel/namespaces.h"
#include "exec/kernel/path_text.h"
#include "exec/kernel/seccomp.h"
#include "exec/kernel/socket_places.h"
#include "exec/made_outside.h"
#include "platform/folders.h"
#include "safety/places/credential_places.h"

namespace velta {

using kernel::FolderStamp;
using kernel::isInside;
using kernel::nowNanoseconds;
using kernel::parentOf;
using kernel::realPath;
using kernel::stampOf;

bool containmentSwitchedOff() {
  static const bool off = [] {
    const char* value = std::getenv("VELTA_CONTAINMENT");
    return value != nullptr && std::string_view(value) == "off";
  }();
  return off;
}

namespace {

std::string environmentValue(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// One folder per base, made once and removed at exit; journaled, so that what a program killed
// outright left goes at the next start.
class JournaledRoots {
 public:
  explicit JournaledRoots(std::string prefix) : prefix_(std::move(prefix)) {}
  ~JournaledRoots() {
    for (const auto& [base, root] : roots_) removeJournaledFolder(root);
  }
  std::string rootFor(const std::string& base) {
    std::lock_guard lock(mutex_);
    auto found = roots_.find(base);
    if (found != roots_.end() && ::access(found->second.c_str(), F_OK) == 0) return found->second;
    std::string root = makeJournaledFolder(base, prefix_);
    roots_[base] = root;
    return root;
  }

 private:
  const std::string prefix_;
  std::mutex mutex_;
  std::map<std::string, std::string> roots_;
};
// The commands' own temporary folders.
JournaledRoots temporaryRoots("velta-commands-");

// The attribute an overlay gives its upper folder when first made on it, naming the overlay.
constexpr std::string_view kOverlayNames[] = {"trusted.overlay.uuid", "user.overlay.uuid"};

// Whether the folder `fd` is as it was made: its inode and mode those of `made`, no entry in it
// but `names`, and no extended attribute but the security module's and `attributes` (a default
// ACL would shape what the next command makes there).
bool asMade(int fd, const struct stat& made, std::initializer_list<std::string_view> names,
            std::span<const std::string_view> attributes = {}) {
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino ||
      now.st_mode != made.st_mode || now.st_uid != made.st_uid) {
    return false;
  }
  char listing[256];
  const ssize_t listed = ::flistxattr(fd, listing, sizeof listing);
  if (listed < 0) return false;
  for (ssize_t at = 0; at < listed; at += ssize_t(std::strlen(listing + at)) + 1) {
    const std::string_view name(listing + at);
    if (!name.starts_with("security.") && std::find(attributes.begin(), attributes.end(), name) == attributes.end()) {
      return false;
    }
  }
  // An empty folder reads whole in one call; a full one needs no more than one to tell.
  alignas(dirent64) char entries[4096];
  const ssize_t size = ::getdents64(fd, entries, sizeof entries);
  if (size < 0) return false;
  for (ssize_t at = 0; at < size;) {
    const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && std::find(names.begin(), names.end(), name) == names.end()) return false;
    at += entry->d_reclen;
  }
  return true;
}

// The folders a command writes in place of a tool home or a cache: an empty one bound where the
// tool home is missing, an overlay's `upper` and `work` over one that is there. Made in a folder of
// their own beside the commands' temporary folders, out of every command's view (the view binds
// them where they serve; no rule grants them), and kept for the next command when the last one
// left them as they were made: making and removing a dozen folders on disk at every launch was
// most of its preparation.
class OwnFolders {
 public:
  // The folder that holds them for commands whose temporary folders lie in `base`.
  std::string rootFor(const std::string& base) {
    std::lock_guard lock(mutex_);
    return rootLocked(base);
  }

  std::string take(const std::string& base, bool overlay) {
    std::lock_guard lock(mutex_);
    std::vector<Made>& spare = spare_[{base, overlay}];
    while (!spare.empty()) {
      Made made = std::move(spare.back());
      spare.pop_back();
      // Still under the mounts of a namespace the kernel is taking down: a moment, at most.
      if (!namespaceGone(made)) {
        removeWholeFolder(made.folder);
        continue;
      }
      // Looked at again: a workspace that holds the temporary folders' base reaches them.
      if (!untouched(made)) {
        if (!kept(made)) {
          removeWholeFolder(made.folder);
          continue;
        }
        stamp(made);
      }
      std::string folder = made.folder;
      out_.emplace(folder, std::move(made));
      return folder;
    }
    Made made;
    made.base = base;
    made.overlay = overlay;
    const auto make = [](const std::string& folder, struct stat& info) {
      if (::mkdir(folder.c_str(), 0777) != 0 || ::lstat(folder.c_str(), &info) != 0) {
        throw std::system_error(errno, std::system_category(), "cache folder");
      }
    };
    // A name taken already is passed over: where the workspace holds the base a command reaches
    // the root, and a copy of the program made by fork counts on from the same number.
    const std::string root = rootLocked(base);
    for (int tries = 0;; ++tries) {
      made.folder = root + "/" + std::to_string(++made_);
      try {
        make(made.folder, made.info);
        break;
      } catch (const std::system_error& taken) {
        if (taken.code() != std::errc::file_exists || tries == 10'000) throw;
      }
    }
    if (overlay) {
      make(made.folder + "/upper", made.upper);
      make(made.folder + "/work", made.work);
    }
    stamp(made);
    std::string folder = made.folder;
    out_.emplace(folder, std::move(made));
    return folder;
  }

  // A command's folders, each with the names the view made in it (empty, hidden behind a mount
  // from the command). Only once no process of that command runs.
  using Returned = std::vector<std::pair<std::string, std::vector<std::string>>>;

  // Back for the next command when as they were made; removed otherwise. Of each kind no more
  // than one command's worth is kept: a launch that came before the last command's folders were
  // back made its own, and they would pile up from command to command.
  // `keeper`, when valid, is the command's keeper, whose namespace may still hold the folders.
  void giveBack(const Returned& returned, const std::shared_ptr<const UniqueFd>& keeper) {
    std::vector<std::pair<Made, const std::vector<std::string>*>> back;  // and its stand-ins
    {
      std::lock_guard lock(mutex_);
      for (const auto& [folder, standIns] : returned) {
        auto found = out_.find(folder);
        if (found == out_.end()) continue;
        back.emplace_back(std::move(found->second), &standIns);
        out_.erase(found);
      }
    }
    std::map<std::pair<std::string, bool>, size_t> worth;
    for (const auto& [made, standIns] : back) ++worth[{made.base, made.overlay}];
    for (auto& [made, standIns] : back) {
      if (reusable(made, *standIns)) {
        made.keeper = keeper;
        std::lock_guard lock(mutex_);
        std::vector<Made>& spare = spare_[{made.base, made.overlay}];
        if (spare.size() < worth[{made.base, made.overlay}]) {
          spare.push_back(std::move(made));
          continue;
        }
      }
      removeWholeFolder(made.folder);
    }
  }

  // An empty file no one may read or write, for the view to bind over secret files.
  std::string maskFor(const std::string& base) {
    std::lock_guard lock(mutex_);
    const std::string mask = rootLocked(base) + "/.hidden";
    struct stat info {};
    if (::lstat(mask.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
        (info.st_mode & 07777) == 0 && info.st_uid == ::geteuid() && info.st_nlink == 1) {
      return mask;
    }
    ::unlink(mask.c_str());
    UniqueFd file(::open(mask.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!file.valid() || ::fchmod(file.get(), 0) != 0) {
      throw std::system_error(errno, std::system_category(), "secret mask");
    }
    return mask;
  }

 private:
  struct Made {
    std::string base, folder;
    bool overlay = false;
    struct stat info {}, upper {}, work {};
    // The folder (and the overlay's upper folder) when last found as made, and whether their
    // times lay seconds before then: nothing can be made in, or changed on, such a folder without
    // moving them.
    FolderStamp stamp, upperStamp;
    bool settled = false;
    // The keeper of the command that had it last, until it is seen ended.
    std::shared_ptr<const UniqueFd> keeper;
  };

  // Emptied of the view's stand-ins and as it was made: fit for the next command.
  static bool reusable(Made& made, const std::vector<std::string>& standIns) {
    for (const std::string& name : standIns) {
      const std::string standIn = made.folder + (made.overlay ? "/upper/" : "/") + name;
      if (::rmdir(standIn.c_str()) != 0 && errno == ENOTDIR) {
        struct stat info {};
        if (::lstat(standIn.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
          ::unlink(standIn.c_str());
        }
      }
    }
    if (!untouched(made)) {
      if (!kept(made)) return false;
      stamp(made);
    }
    // A volatile overlay leaves a mark in its work folder that stops the next one made on it.
    return !made.overlay || freshWork(made);
  }

  // The mounts of the last command's namespace are gone: its keeper has ended (within a few
  // seconds; the kernel takes a namespace down in about a millisecond).
  static bool namespaceGone(Made& made) {
    if (made.keeper && made.keeper->valid()) {
      pollfd ended{made.keeper->get(), POLLIN, 0};
      int ready;
      while ((ready = ::poll(&ended, 1, 5000)) < 0 && errno == EINTR) {
      }
      if (ready <= 0) return false;
    }
    made.keeper.reset();
    return true;
  }

  static void stamp(Made& made) {
    const int64_t now = nowNanoseconds();
    made.stamp = stampOf(made.folder);
    made.upperStamp = made.overlay ? stampOf(made.folder + "/upper") : FolderStamp{};
    made.settled = made.stamp.present && made.stamp.settledAt(now) &&
                   (!made.overlay || (made.upperStamp.present && made.upperStamp.settledAt(now)));
  }

  // The mark a volatile overlay leaves in its work folder removed (work/incompat/volatile/dirty;
  // the overlay empties the rest itself at its next mount). Its folders are closed to everyone:
  // as an ordinary user they are opened first. Anything else there: the work folder made anew.
  static bool freshWork(Made& made) {
    const std::string work = made.folder + "/work";
    const std::string incompat = work + "/work/incompat";
    struct stat folder {};
    if (::lstat(work.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_ino != made.work.st_ino) {
      return false;
    }
    const auto removed = [&] {
      return (::unlink((incompat + "/volatile/dirty").c_str()) == 0 || errno == ENOENT) &&
             (::rmdir((incompat + "/volatile").c_str()) == 0 || errno == ENOENT) &&
             (::rmdir(incompat.c_str()) == 0 || errno == ENOENT);
    };
    if (removed()) return true;
    if (errno == EACCES && (::chmod((work + "/work").c_str(), 0700) == 0 || errno == ENOENT) &&
        (::chmod(incompat.c_str(), 0700) == 0 || errno == ENOENT) &&
        (::chmod((incompat + "/volatile").c_str(), 0700) == 0 || errno == ENOENT) && removed()) {
      return true;
    }
    removeWholeFolder(work);
    return ::mkdir(work.c_str(), 0777) == 0 && ::lstat(work.c_str(), &made.work) == 0;
  }

  // As it was when last found as made, told by its identity and times alone (a change of its
  // mode or owner moves them too).
  static bool untouched(const Made& made) {
    return made.settled && stampOf(made.folder) == made.stamp &&
           (!made.overlay || stampOf(made.folder + "/upper") == made.upperStamp);
  }

  // The overlay's work folder is its own: it empties it at every mount.
  static bool kept(const Made& made) {
    UniqueFd folder(::open(made.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return false;
    if (!made.overlay) return asMade(folder.get(), made.info, {});
    if (!asMade(folder.get(), made.info, {"upper", "work"})) return false;
    UniqueFd upper(::openat(folder.get(), "upper", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat work {};
    return upper.valid() && asMade(upper.get(), made.upper, {}, kOverlayNames) &&
           ::fstatat(folder.get(), "work", &work, AT_SYMLINK_NOFOLLOW) == 0 && work.st_ino == made.work.st_ino &&
           work.st_dev == made.work.st_dev && S_ISDIR(work.st_mode);
  }

  std::string rootLocked(const std::string& base) { return roots_.rootFor(base); }

  std::mutex mutex_;
  JournaledRoots roots_{"velta-own-"};
  std::map<std::pair<std::string, bool>, std::vector<Made>> spare_;  // by base and kind
  std::map<std::string, Made> out_;
  size_t made_ = 0;
};
OwnFolders commandsOwnFolders;

}  // namespace

const KernelSupport& kernelSupport() {
  static const KernelSupport support = [] {
    KernelSupport s;
    s.landlockAbi = landlock::abiVersion();
    // Only ever lowers what the kernel offers.
    if (const char* cap = std::getenv("VELTA_TEST_LANDLOCK_ABI"); cap != nullptr && *cap >= '0' && *cap <= '9') {
      s.landlockAbi = std::min(s.landlockAbi, std::atoi(cap));
    }
    s.seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
    s.filterArchitecture = seccomp::nativeArchitecture().has_value();
    s.needsUserNamespace = ::geteuid() != 0;
    const int user = s.needsUserNamespace ? CLONE_NEWUSER : 0;
    s.pidNamespaces = kernel::probeNamespaces(CLONE_NEWPID | user) == 0;
    s.mountNamespaces = kernel::probeNamespaces(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWIPC | user) == 0;
    if (s.pidNamespaces && s.mountNamespaces) {
      const std::string uid = user != 0 ? std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n" : "";
      const std::string gid = user != 0 ? std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n" : "";
      s.procOfItsOwn = kernel::probeOwnProc(CLONE_NEWPID | CLONE_NEWNS | user, uid, gid) == 0;
    }
    return s;
  }();
  return support;
}

bool ownUnixSockets(const KernelSupport& kernel) {
  return kernel.seccomp && kernel.filterArchitecture && kernel.landlockAbi >= 6 && kernel.mountNamespaces &&
         kernel.pidNamespaces && kernel.procOfItsOwn;
}

std::optional<std::string> containmentGap(ExecutionLimit limit) {
  if (containmentSwitchedOff()) return "containment is switched off (VELTA_CONTAINMENT=off)";
  return containmentGap(limit, kernelSupport());
}

std::optional<std::string> containmentGap(ExecutionLimit limit, const KernelSupport& kernel) {
  // None is the program itself: its keeper needs no namespace.
  if (limit == ExecutionLimit::none) return std::nullopt;
  const bool filter = kernel.seccomp && kernel.filterArchitecture;
  std::vector<std::string> missing;
  if (kernel.landlockAbi == 0) {
    missing.push_back("what a command may read and write (Landlock)");
  } else {
    if (kernel.landlockAbi < 2) {
      missing.push_back("moving or linking a file between folders, refused altogether (Landlock's refer right, "
                        "from its second version)");
    }
    if (kernel.landlockAbi < 3) {
      missing.push_back(filter ? "truncating a file by its path, refused altogether (Landlock's truncate right, from "
                                 "its third version)"
                               : "truncating a file it may only read, by its path (Landlock's truncate right, from "
                                 "its third version)");
    }
  }
  if (!filter) {
    missing.push_back(std::string("which sockets a command may open, io_uring, typing into the terminal, the user's "
                                  "keyrings and other architectures' calls (seccomp") +
                      (kernel.seccomp ? " on this architecture)" : ")"));
  }
  if (!kernel.mountNamespaces) {
    if (limit == ExecutionLimit::workspace) {
      missing.push_back("the modes, owners, times and attributes of files outside the workspace, the workspace's "
                        ".velta and the repository's control files, git's settings kept from the user's files until "
                        "judged (they are judged after the command instead), and a private /dev/shm and terminals "
                        "(mount namespaces)");
    } else {
      missing.push_back(std::string("a private /dev/shm and terminals, and secrets hidden by mounts: a list of rules "
                                    "made at launch hides them instead, ") +
                        (filter ? "and the filter refuses every change of mode, owner, time or attribute and every "
                                  "truncation by path"
                                : "and modes, owners, times and attributes are left open") +
                        " (mount namespaces)");
    }
  }
  if (filter && !ownUnixSockets(kernel)) {
    missing.push_back(kernel.landlockAbi < 6 ? "a command's own Unix sockets, refused altogether (Landlock's scope of "
                                               "abstract sockets, from its sixth version)"
                                             : "a command's own Unix sockets, refused altogether (a view of its own)");
  }
  if (!kernel.pidNamespaces) missing.push_back("a process tree of the command's own (pid namespaces)");
  if (kernel.pidNamespaces && kernel.mountNamespaces && !kernel.procOfItsOwn) {
    missing.push_back("the user's other processes out of view, their command lines and environments included, and "
                      "a command that starts processes without end ended at the cap (a /proc of the command's own)");
  }
  if (missing.empty()) return std::nullopt;
  std::string text;
  for (size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : "; ") + missing[i];
  return text;
}

bool containmentHolds(ExecutionLimit limit, const KernelSupport& kernel) {
  KernelSupport refusing = kernel;
  if (refusing.landlockAbi > 0) {
    const bool filter = kernel.seccomp && kernel.filterArchitecture;
    // With the filter, truncation by path and Unix sockets are refused where Landlock lacks them.
    refusing.landlockAbi = std::max(refusing.landlockAbi, filter ? 6 : 2);
  }
  return !containmentGap(limit, refusing);
}

bool containmentHolds(ExecutionLimit limit) {
  return !containmentSwitchedOff() && containmentHolds(limit, kernelSupport());
}

std::string containmentNotice(const std::string& gap) {
  // Switched off, the kernel is not what is missing: the gap already says who let go, and of all.
  if (gap.starts_with("containment is switched off")) {
    return "C" + gap.substr(1) + ": commands run with the policy gate alone.";
  }
  return "The kernel cannot hold " + gap + ": those commands run with the policy gate alone.";
}

namespace {

// Caches whose contents the user's own tools later build, install or run, unconfined: a file
// changed there is code run outside any limit. Below the cache folder when `inCache`, else below
// the home folder; `variable` moves it when it names an absolute path.
struct CodeCache {
  bool inCache;
  std::string_view below;
  std::string_view variable;
  std::string_view why;
};
constexpr CodeCache kCodeCaches[] = {
    {true, "pre-commit", "PRE_COMMIT_HOME", "the hook repositories pre-commit runs at every commit"},
    {true, "pip", "PIP_CACHE_DIR", "wheels pip installs again without building or checking them"},
    {true, "pypoetry", "POETRY_CACHE_DIR", "Poetry's virtual environments and the wheels it installs"},
    {true, "pipenv", "PIPENV_CACHE_DIR", "the wheels Pipenv installs"},
    {true, "uv", "UV_CACHE_DIR", "uv's wheels, built packages and tool environments"},
    {true, "virtualenv", "", "the seed packages every new virtual environment starts with"},
    {true, "go-build", "GOCACHE", "compiled packages go links into programs without compiling them again"},
    {true, "ccache", "CCACHE_DIR", "compiled objects a later build takes instead of compiling"},
    {true, "sccache", "SCCACHE_DIR", "compiled objects a later build takes instead of compiling"},
    {true, "bazel", "", "build outputs and fetched repositories Bazel reuses"},
    {true, "yarn", "YARN_CACHE_FOLDER", "package archives yarn installs, install scripts included"},
    {true, "composer", "COMPOSER_CACHE_DIR", "package archives Composer installs"},
    {true, "deno", "DENO_DIR", "remote modules deno runs from the cache"},
    {true, "node-gyp", "", "the headers native Node add-ons are compiled against"},
    {true, "coursier", "COURSIER_CACHE", "jars Scala builds put on the class path"},
    {true, "ms-playwright", "PLAYWRIGHT_BROWSERS_PATH", "the browsers Playwright's tests start"},
    {true, "puppeteer", "PUPPETEER_CACHE_DIR", "the browser Puppeteer starts"},
    {true, "huggingface", "HF_HOME", "models and the model code transformers imports"},
    {false, ".npm/_cacache", "", "package archives npm installs, install scripts included"},
    {false, ".cargo/registry", "", "crate sources cargo builds, build.rs included, without checking them again"},
    {false, ".cargo/git", "", "crate sources from git that cargo builds"},
    {false, "go/pkg/mod", "GOMODCACHE", "module sources go builds without checking them again"},
    {false, ".m2/repository", "", "the jars and plugins Maven runs"},
    {false, ".gradle/caches", "", "the jars, plugins and compiled build scripts Gradle runs"},
    {false, ".nuget/packages", "NUGET_PACKAGES", "packages whose build files MSBuild runs"},
};

std::filesystem::path cacheFolder(const std::filesystem::path& home, const std::vector<std::string>& environment) {
  std::string cache = environmentValue(environment, "XDG_CACHE_HOME");
  return !cache.empty() && cache.front() == '/' ? std::filesystem::path(cache) : home / ".cache";
}
}  // namespace

std::vector<std::filesystem::path> codeCaches(const std::filesystem::path& home,
                                              const std::vector<std::string>& environment) {
  const std::filesystem::path cache = cacheFolder(home, environment);
  std::vector<std::filesystem::path> out;
  for (const CodeCache& entry : kCodeCaches) {
    out.push_back((entry.inCache ? cache : home) / entry.below);
    if (entry.variable.empty()) continue;
    std::string moved = environmentValue(environment, entry.variable);
    if (!moved.empty() && moved.front() == '/') out.emplace_back(moved);
  }
  return out;
}

// The places' paths for one home, data folder and session's folders: making them reads the file
// system along every path, too slow to repeat at each launch.
std::vector<std::string> placePaths(const std::filesystem::path& home, const std::filesystem::path& dataFolder,
                                    const CredentialPlaces::SessionFolders& session) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, std::string, CredentialPlaces::SessionFolders>, std::vector<std::string>> made;
  const auto key = std::make_tuple(home.lexically_normal().native(), dataFolder.lexically_normal().native(), session);
  std::lock_guard lock(mutex);
  auto found = made.find(key);
  if (found == made.end()) {
    if (made.size() > 16) made.clear();
    found = made.emplace(key, CredentialPlaces::Places({std::get<0>(key)}, std::get<1>(key), session).paths()).first;
  }
  return found->second;
}

std::vector<std::filesystem::path> secretPlaces(const std::filesystem::path& home,
                                                const std::filesystem::path& dataFolder,
                                                const CredentialPlaces::SessionFolders& session) {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path ssh = home / ".ssh";
  // The system's password files are closed to every user but root by their own modes.
  const bool root = ::geteuid() == 0;
  const std::optional<std::string> sshReal = realPath(ssh);
  for (const std::string& place : placePaths(home, dataFolder, session)) {
    struct stat info {};
    if (::lstat(place.c_str(), &info) != 0) continue;  // nothing there to read
    if (!root && place.starts_with("/etc/")) continue;
    // ssh's own settings and the hosts it knows stay readable, so ssh and git can still connect.
    if (std::filesystem::path(place) == ssh || (sshReal && realPath(place) == sshReal)) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(place, error)) {
        std::string name = entry.path().filename().native();
        if (name == "config" || name.starts_with("known_hosts") || name == "authorized_keys" ||
            name.ends_with(".pub")) {
          continue;
        }
        out.push_back(entry.path());
      }
      continue;
    }
    out.emplace_back(place);
  }
  return out;
}
namespace {

// The deepest folder at or above `path`, inside `home`, that exists, where it really is; empty
// when there is none. `found` holds, for one preparation, the answer for each path asked and each
// path on its way: the places missing below the home mostly share their way up.
std::string deepestExisting(const std::string& path, const std::string& home,
                            std::unordered_map<std::string, std::string>& found) {
  std::vector<std::string> way;
  std::string answer;
  for (std::string up = path; isInside(up, home); up = parentOf(up)) {
    if (auto known = found.find(up); known != found.end()) {
      answer = known->second;
      break;
    }
    way.push_back(up);
    if (std::optional<std::string> real = realPath(up)) {
      struct stat info {};
      if (::stat(real->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && isInside(*real, home)) answer = *real;
      break;
    }
    if (up == home) break;
  }
  for (std::string& step : way) found.emplace(std::move(step), answer);
  return answer;
}

// Whether lstat finds a name at a path, for one preparation. Below the home, where most places
// are missing, a name below one that is not there is not there either: each folder on the way is
// looked at once.
class Presence {
 public:
  explicit Presence(std::string home) : home_(std::move(home)) {}

  bool there(const std::string& path) {
    if (auto known = known_.find(path); known != known_.end()) return known->second;
    const std::string parent = parentOf(path);
    bool found = false;
    if (parent == home_ || !isInside(parent, home_) || there(parent)) {
      struct stat info {};
      found = ::lstat(path.c_str(), &info) == 0;
    }
    known_.emplace(path, found);
    return found;
  }

 private:
  std::string home_;
  std::unordered_map<std::string, bool> known_;
};

std::vector<std::string> alsoWritten(const ContainmentRequest& request) {
  std::vector<std::string> out;
  for (const std::filesystem::path& place : request.alsoWritable) {
    std::optional<std::string> target = writableOutside(place);
    if (target && std::find(out.begin(), out.end(), *target) == out.end()) out.push_back(*target);
  }
  return out;
}

// The part of `path` just below `folder`: "<folder>/<next name>".
std::string nextBelow(const std::string& path, const std::string& folder) {
  const size_t end = path.find('/', folder.size() + 1);
  return end == std::string::npos ? path : path.substr(0, end);
}

void addFoldersAbove(const std::string& path, std::set<std::string>& folders) {
  for (std::string folder = parentOf(path); folders.insert(folder).second && folder != "/";) folder = parentOf(folder);
}

// The same up to `top` when the path lies in it: what lies above is told by `top`'s own identity.
void addFoldersUpTo(const std::string& path, const std::string& top, std::set<std::string>& folders) {
  if (!isInside(path, top)) return addFoldersAbove(path, folders);
  for (std::string folder = path; folder != top;) {
    folder = parentOf(folder);
    if (!folders.insert(folder).second) break;
  }
}

// Folders as they were looked at, for something decided from what they held: it stands while
// each is as stamped, and none had changed in the seconds before its stamp.
struct StampedFolders {
  std::vector<std::pair<std::string, kernel::FolderStamp>> stamps;
  bool settled = false;
  uint64_t forgotten = kernel::timesForgotten();

  void take(const std::set<std::string>& folders) {
    for (const std::string& folder : folders) stamps.emplace_back(folder, kernel::stampOf(folder));
  }
  void settle(int64_t stamped) {
    settled = std::all_of(stamps.begin(), stamps.end(),
                          [&](const auto& folderStamp) { return folderStamp.second.settledAt(stamped); });
  }
  bool unchanged() const {
    if (!settled || forgotten != kernel::timesForgotten()) return false;
    // A folder below one lstat cannot find now is not found either: missing at the stamps too,
    // it is as it was without a look.
    std::set<std::string> absent;
    return std::all_of(stamps.begin(), stamps.end(), [&](const auto& folderStamp) {
      const auto& [folder, stamp] = folderStamp;
      if (!stamp.present && absent.contains(parentOf(folder))) {
        absent.insert(folder);
        return true;
      }
      const kernel::FolderStamp now = kernel::stampOf(folder);
      if (!now.present) absent.insert(folder);
      return now == stamp;
    });
  }
};

// What the file system decides of the later places of one home, workspace and set of places the
// command writes: each step in the order it is taken, replayed onto each command's view.
struct LaterPlan {
  struct Step {
    enum Kind { readOnly, layer, watched, ownTop, toolHome, fixed, standIn };
    Kind kind;
    std::string path;
    std::string detail;  // what runs a watched place; a tool home's name
    bool folder = false;  // a stand-in's kind
    // An entry of the staged top: read-only unless a repository the launch pins holds it.
    bool unlessPinned = false;
  };
  std::vector<Step> steps;
  std::set<std::string> laterTop;
  bool staged = false;
  // Kept from launch to launch only where nothing it found lies in the commands' temporary root,
  // where each command's own folder differs, and no link led nowhere (its target unstamped).
  bool keepable = true;
  StampedFolders looked;
};

// The later places' steps: where each is, whether it is there, and what holds it.
LaterPlan planLaterPlaces(const std::string& home, const std::string& cache, const std::string& workspace,
                          const std::string& temporary, bool workspaceLimit, const std::string& dataFolder,
                          const std::vector<std::string>& pathFolders, const std::vector<std::string>& alsoWritten) {
  using kernel::LaterKind;
  using Step = LaterPlan::Step;
  LaterPlan plan;
  const std::string temporaryRoot = parentOf(temporary);
  std::set<std::string> looked{home};
  std::unordered_map<std::string, std::string> folders;
  Presence presence(home);
  // Every folder a lookup went through where it really lies, and each folder where a missing
  // place would appear: stamped once the plan is made.
  std::set<std::string> realFolders;
  auto real = [&](const std::string& path) {
    std::optional<std::string> found = realPath(path);
    if (found && *found != path) addFoldersUpTo(*found, home, realFolders);
    if (found && isInside(*found, temporaryRoot) && *found != temporaryRoot) plan.keepable = false;
    return found;
  };
  std::vector<std::string> writes{temporary};
  if (workspaceLimit) writes.push_back(workspace);
  writes.insert(writes.end(), alsoWritten.begin(), alsoWritten.end());
  auto inWrites = [&](const std::string& place) {
    return std::any_of(writes.begin(), writes.end(), [&](const std::string& w) { return isInside(place, w); });
  };
  const bool staged = inWrites(home);
  plan.staged = staged;
  std::set<std::string>& laterTop = plan.laterTop;
  auto topName = [&](const std::string& place) {
    const size_t end = place.find('/', home.size() + 1);
    return place.substr(home.size() + 1, end == std::string::npos ? std::string::npos : end - home.size() - 1);
  };
  auto laterAtTop = [&](const std::string& place) {
    if (!staged || place == home || !isInside(place, home)) return false;
    const std::string name = topName(place);
    return name.front() == '.' || laterTop.contains(name);
  };
  // What the command writes in place: a later place at the staged top is held instead.
  auto written = [&](const std::string& place) { return inWrites(place) && !laterAtTop(place); };
  for (const kernel::LaterPlace& place : kernel::laterPlaces()) {
    if (place.below.find('/') == std::string_view::npos) laterTop.emplace(place.below);
  }
  for (const std::string& folder : pathFolders) {
    if (folder != home && parentOf(folder) == home) laterTop.insert(topName(folder));
  }
  std::vector<std::string> layered;

  struct Row {
    std::string path;
    LaterKind kind;
    std::string_view runBy;
  };
  std::vector<Row> rows;
  for (const kernel::LaterPlace& place : kernel::laterPlaces()) {
    rows.push_back({home + "/" + std::string(place.below), place.kind, place.runBy});
  }
  if (!cache.empty() && cache != home + "/.cache") {
    rows.push_back({cache, LaterKind::toolHome, "every tool that keeps a cache"});
  }
  for (const std::string& folder : pathFolders) {
    rows.push_back({folder, LaterKind::settings, "the shell, whose PATH names it"});
  }
  // A secret made while the command runs would be read by what it left running.
  std::vector<std::pair<std::string, bool>> secrets;  // and whether a file
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root != CredentialPlaces::Root::home) continue;
    secrets.emplace_back(home + "/" + std::string(entry.path), entry.file);
  }
  if (isInside(dataFolder, home) && dataFolder != home) secrets.emplace_back(dataFolder, false);
  // Stamped before anything is looked at: a change meanwhile is seen at the next launch.
  for (const Row& row : rows) addFoldersUpTo(row.path, home, looked);
  for (const auto& secret : secrets) addFoldersUpTo(secret.first, home, looked);
  looked.insert(home + "/.ssh");
  for (const std::string& place : {home, cache, workspace}) {
    if (isInside(place, temporaryRoot)) plan.keepable = false;
  }
  for (const std::string& folder : pathFolders) {
    if (isInside(folder, temporaryRoot)) plan.keepable = false;
  }
  const int64_t stamped = kernel::nowNanoseconds();
  plan.looked.take(looked);

  for (const auto& [path, kind, runBy] : rows) {
    std::optional<std::string> realRow = real(path);
    const bool layer = kind != LaterKind::settings && workspaceLimit;
    // A folder that holds the workspace (PATH=.:$PATH) is where the work happens.
    if (realRow && isInside(workspace, *realRow)) continue;
    if (realRow) {
      struct stat info {};
      if (!layer) {
        if (written(*realRow)) plan.steps.push_back({Step::readOnly, *realRow, {}});
        continue;
      }
      // Where the command's own writes or temporary folder lie in it, it keeps the folder as it is.
      const bool holds =
          std::any_of(writes.begin(), writes.end(), [&](const std::string& w) { return isInside(w, *realRow); });
      if (holds || ::stat(realRow->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
          realRow->find_first_of(",:\\") != std::string::npos) {
        if (written(*realRow)) plan.steps.push_back({Step::readOnly, *realRow, {}});
        continue;
      }
      plan.steps.push_back({Step::layer, *realRow, {}});
      layered.push_back(*realRow);
      continue;
    }
    if (presence.there(path)) {
      // A link that leads nowhere: made nowhere, until what it names appears.
      plan.keepable = false;
      continue;
    }
    const std::string parent = parentOf(path);
    std::string above = deepestExisting(path, home, folders);
    if (!above.empty() && above != path) {
      realFolders.insert(above);
      addFoldersUpTo(above, home, realFolders);
    }
    // A folder on PATH outside the home: where the deepest folder above it that is there lies.
    if (above.empty() && kind == LaterKind::settings && !isInside(path, home)) {
      for (std::string up = parent; above.empty(); up = parentOf(up)) {
        above = real(up).value_or(up == "/" ? "/" : "");
      }
      realFolders.insert(above);
    }
    // Made at the staged top, it lands in the command's own folder: judged there, or a tool
    // home's, the command's own.
    if (!above.empty() && staged && above == home) {
      if (kind != LaterKind::settings && parent == home) {
        plan.steps.push_back({Step::ownTop, path.substr(home.size() + 1), {}});
      }
      if (kind == LaterKind::settings || parent == home) continue;
    } else if (!above.empty() && written(above)) {
      // Where the command writes a name cannot be kept from appearing without keeping every new
      // name out: what appears is set aside after the command.
      plan.steps.push_back({Step::watched, path, std::string(runBy)});
      continue;
    }
    if (kind == LaterKind::toolInstall) continue;
    if (layer) {
      // A missing tool home: a folder of the command's own in its place.
      std::optional<std::string> realParent = real(parent);
      if (!realParent || !isInside(*realParent, home)) continue;
      plan.steps.push_back({Step::toolHome, *realParent, path.substr(parent.size() + 1)});
      continue;
    }
  }

  // The staged top's later places that are there: read-only, but the layered ones and the
  // repositories, whose settings the repository check judges (pinned before this is made).
  if (staged) {
    plan.steps.push_back({Step::fixed, home, {}});
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(home, error)) {
      const std::string place = entry.path().native();
      if (!laterAtTop(place)) continue;
      const std::string realTop = real(place).value_or("");
      if (realTop.empty() || !inWrites(realTop) || isInside(workspace, realTop) || isInside(temporary, realTop)) continue;
      if (std::any_of(layered.begin(), layered.end(), [&](const std::string& held) { return isInside(realTop, held); })) {
        continue;
      }
      plan.steps.push_back({Step::readOnly, realTop, {}, false, true});
    }
  }

  for (const auto& [secret, file] : secrets) {
    if (presence.there(secret)) continue;  // hidden as a secret there at launch
    const std::string above = deepestExisting(secret, home, folders);
    if (above.empty()) continue;
    if (above != secret) {
      realFolders.insert(above);
      addFoldersUpTo(above, home, realFolders);
    }
    if (std::any_of(layered.begin(), layered.end(), [&](const std::string& l) { return isInside(above, l); })) {
      // In a layer a name is made and hidden: the folder below is the user's, changing as it may.
      const std::string first = nextBelow(secret, above);
      plan.steps.push_back({Step::standIn, first, {}, first != secret});
      continue;
    }
    // Its names fixed in the view; where the command writes, staged, so that what it adds lands
    // in a folder of its own and nothing is made in the user's.
    plan.steps.push_back({Step::fixed, above, {}});
  }
  // New keys beside the ssh settings the command may read, also where the command writes (the
  // home as the workspace): it adds no name there.
  if (std::optional<std::string> ssh = real(home + "/.ssh"); ssh && isInside(*ssh, home) && *ssh != workspace) {
    plan.steps.push_back({Step::fixed, *ssh, {}});
  }
  std::erase_if(realFolders, [&](const std::string& folder) { return looked.contains(folder); });
  plan.looked.take(realFolders);
  plan.looked.settle(stamped);
  return plan;
}

std::atomic<uint64_t> plansReused{0};

// The plan for these places, kept from an earlier launch while every folder it looked at is as it
// was: made anew it reads hundreds of places of the home.
std::shared_ptr<const LaterPlan> laterPlan(const std::string& home, const std::string& cache,
                                           const std::string& workspace, const std::string& temporary,
                                           bool workspaceLimit, const std::string& dataFolder,
                                           const std::vector<std::string>& pathFolders,
                                           const std::vector<std::string>& alsoWritten) {
  using Key = std::tuple<std::string, std::string, std::string, std::string, bool, std::string,
                         std::vector<std::string>, std::vector<std::string>, bool>;
  static std::mutex mutex;
  static std::map<Key, std::shared_ptr<const LaterPlan>> kept;
  const Key key{home, cache, workspace, parentOf(temporary), workspaceLimit, dataFolder, pathFolders, alsoWritten,
                ::geteuid() == 0};
  {
    std::lock_guard lock(mutex);
    if (auto found = kept.find(key); found != kept.end() && found->second->looked.unchanged()) {
      ++plansReused;
      return found->second;
    }
  }
  auto plan = std::make_shared<const LaterPlan>(
      planLaterPlaces(home, cache, workspace, temporary, workspaceLimit, dataFolder, pathFolders, alsoWritten));
  std::lock_guard lock(mutex);
  if (!plan->keepable) {
    kept.erase(key);
  } else {
    // One for each home and workspace the program has worked in, a few tens of kilobytes each.
    if (kept.size() >= 256) kept.clear();
    kept.insert_or_assign(key, plan);
  }
  return plan;
}

// The places something runs later, in `view`: tool homes and caches layered where the limit
// writes, the other places read-only where the command could write them, and no name of a
// missing place, nor of a missing secret, appearing while the command runs. Where the command
// writes the home's top (the home as the workspace), the top is staged: every hidden name there
// and every name the table or PATH gives is a later place, held read-only or layered when there
// and, when the command makes it, kept aside once it has ended (`kernel::mergeStaged`).
void holdLaterPlaces(kernel::MountView& view, const std::string& home, const std::string& cache,
                     const std::string& workspace, const std::string& temporary, bool workspaceLimit,
                     const std::string& dataFolder, const std::vector<std::string>& pathFolders,
                     const std::vector<std::string>& alsoWritten,
                     const std::function<std::string(bool overlay, const std::string& place)>& ownFolder) {
  using Step = LaterPlan::Step;
  // A home of «/» would make the whole system a home.
  if (home == "/" || home.empty()) return;
  const std::shared_ptr<const LaterPlan> plan =
      laterPlan(home, cache, workspace, temporary, workspaceLimit, dataFolder, pathFolders, alsoWritten);
  std::vector<std::string> writes{temporary};
  if (workspaceLimit) writes.push_back(workspace);
  writes.insert(writes.end(), alsoWritten.begin(), alsoWritten.end());
  auto written = [&](const std::string& place) {
    const bool inWrites =
        std::any_of(writes.begin(), writes.end(), [&](const std::string& w) { return isInside(place, w); });
    if (!inWrites || !plan->staged || place == home || !isInside(place, home)) return inWrites;
    const size_t end = place.find('/', home.size() + 1);
    const std::string name = place.substr(home.size() + 1, end == std::string::npos ? std::string::npos : end - home.size() - 1);
    return !(name.front() == '.' || plan->laterTop.contains(name));
  };
  std::map<std::string, std::vector<kernel::FixedFolder::Entry>> fixed;  // folder -> layers added
  std::vector<std::string> layered;
  std::vector<std::string> ownTop;  // tool homes missing at the staged top
  for (const Step& step : plan->steps) {
    switch (step.kind) {
      case Step::readOnly:
        if (step.unlessPinned && std::any_of(view.pinned.begin(), view.pinned.end(),
                                       [&](const std::string& held) { return isInside(step.path, held); })) {
          break;
        }
        view.readOnlyMounts.push_back(step.path);
        break;
      case Step::layer: {
        const std::string own = ownFolder(true, step.path);
        const std::string options = "lowerdir=" + step.path + ",upperdir=" + own + "/upper,workdir=" + own +
                                    "/work" + (::geteuid() != 0 ? ",userxattr" : "");
        // Volatile: what the layer holds is thrown away, so its end need not wait for the whole
        // file system below it to be written to disk, as an overlay's end otherwise does.
        view.layers.push_back({step.path, options + ",volatile", options});
        view.granted.push_back(step.path);
        layered.push_back(step.path);
        break;
      }
      case Step::watched:
        view.laterWatched.emplace_back(step.path, step.detail);
        break;
      case Step::ownTop:
        ownTop.push_back(step.path);
        break;
      case Step::toolHome: {
        const std::string own = ownFolder(false, step.path + "/" + step.detail);
        fixed[step.path].push_back({step.detail, kernel::FixedFolder::Entry::layer, own});
        view.granted.push_back(step.path + "/" + step.detail);
        break;
      }
      case Step::fixed:
        fixed[step.path];
        break;
      case Step::standIn:
        view.standIns.emplace_back(step.path, step.folder);
        view.masks.emplace_back(step.path, step.folder);
        break;
    }
  }

  // Outer folders first; none inside a layer, whose folder below is the user's own.
  size_t stageNumber = 0;
  for (auto& [folder, added] : fixed) {
    if (std::any_of(layered.begin(), layered.end(), [&](const std::string& l) { return isInside(folder, l); })) continue;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // A socket there is the user's services' unless the command writes the folder.
    kernel::FixedFolder made = kernel::fixedFolderOf(folder, info, !written(folder));
    for (auto& entry : added) made.entries.push_back(std::move(entry));
    if (written(folder)) {
      made.stage = temporary + "/.staged/" + std::to_string(++stageNumber);
      std::filesystem::create_directories(made.stage);
      ::chmod(made.stage.c_str(), info.st_mode & 07777);
      if (folder == home) {
        made.laterHidden = true;
        made.laterNames.assign(plan->laterTop.begin(), plan->laterTop.end());
        made.ownNames = ownTop;
      }
      view.granted.push_back(folder);
    }
    view.fixed.push_back(std::move(made));
  }
}


struct ResolvedSecrets {
  StampedFolders looked;  // each folder looked at, on the way given and on the real one
  std::vector<std::string> real;
};

// Resolving every secret place reads each folder along each path (hundreds of places); the result
// stands while every folder it went through, on the way given and on the real one, is as it was.
std::vector<std::string> realSecretPlaces(const std::filesystem::path& home, const std::filesystem::path& dataFolder,
                                          const CredentialPlaces::SessionFolders& session) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, std::string, CredentialPlaces::SessionFolders, bool>, ResolvedSecrets> made;
  const auto key = std::make_tuple(home.lexically_normal().native(), dataFolder.lexically_normal().native(), session,
                                   ::geteuid() == 0);
  std::lock_guard lock(mutex);
  if (auto found = made.find(key); found != made.end() && found->second.looked.unchanged()) return found->second.real;
  // Stamped before the paths are resolved: a change meanwhile is seen at the next launch.
  std::set<std::string> folders{(home / ".ssh").lexically_normal().native()};
  for (const std::string& place : placePaths(home, dataFolder, session)) addFoldersAbove(place, folders);
  ResolvedSecrets resolved;
  const int64_t stamped = nowNanoseconds();
  resolved.looked.take(folders);
  std::set<std::string> realFolders;
  for (const auto& place : secretPlaces(home, dataFolder, session)) {
    std::optional<std::string> real = realPath(place);
    if (!real) continue;
    if (*real != place.lexically_normal().native()) addFoldersAbove(*real, realFolders);
    resolved.real.push_back(std::move(*real));
  }
  std::erase_if(realFolders, [&](const std::string& folder) { return folders.contains(folder); });
  resolved.looked.take(realFolders);
  resolved.looked.settle(stamped);
  if (made.size() > 16) made.clear();
  return made.insert_or_assign(key, std::move(resolved)).first->second.real;
}

}  // namespace

uint64_t laterPlansReused() { return plansReused; }

PreparedContainment::PreparedContainment(PreparedContainment&&) noexcept = default;
PreparedContainment& PreparedContainment::operator=(PreparedContainment&&) noexcept = default;

PreparedContainment::~PreparedContainment() {
  OwnFolders::Returned returned;
  for (const auto& [folder, place] : ownFolders) {
    // The names the view made in the layer for secrets to be hidden in.
    std::vector<std::string>& standIns = returned.emplace_back(folder, std::vector<std::string>{}).second;
    for (const auto& [standIn, isFolder] : view.standIns) {
      if (parentOf(standIn) == place) standIns.push_back(standIn.substr(place.size() + 1));
    }
  }
  if (!returned.empty()) {
    commandsOwnFolders.giveBack(returned, std::make_shared<const UniqueFd>(std::move(keeperProcess)));
  }
  if (temporaryFolder.empty()) return;
  removeWholeFolder(temporaryFolder);
}

std::optional<std::string> writableOutside(const std::filesystem::path& place) {
  if (!place.is_absolute()) return std::nullopt;
  std::string up = place.lexically_normal().native();
  if (up.size() > 1 && up.ends_with('/')) up.pop_back();
  std::optional<std::string> real;
  while (!(real = realPath(up)) && up != "/") up = parentOf(up);
  // The home folder and the folders around a secret are held whole by the view; opening one would
  // mean making the secrets' places in it.
  if (!real || *real == "/" || CredentialPlaces::current().groupNear(*real, "")) return std::nullopt;
  return real;
}

PreparedContainment prepareContainment(const ContainmentRequest& request, std::vector<std::string>& environment) {
  const std::vector<std::string> session = environment;
  return prepareContainment(request, environment, session);
}

PreparedContainment prepareContainment(const ContainmentRequest& request, std::vector<std::string>& environment,
                                       const std::vector<std::string>& sessionEnvironment) {
  // The places of the home and the workspace, resolved at an earlier launch, stand while the
  // folders on their way are as they were.
  kernel::ResolveScope resolving;
  PreparedContainment prepared;
  prepared.limit = request.limit;
  if (containmentSwitchedOff()) return prepared;
  prepared.keeper = true;
  // The program itself: its keeper, a subreaper, ends what the command leaves behind.
  if (request.limit == ExecutionLimit::none) return prepared;
  const KernelSupport& kernel = kernelSupport();
  if (kernel.pidNamespaces) {
    prepared.cloneFlags = CLONE_NEWPID;
    if (kernel.needsUserNamespace) {
      prepared.cloneFlags |= CLONE_NEWUSER;
      prepared.uidMap = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
      prepared.gidMap = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
    }
  }

  std::string homeText = environmentValue(environment, "HOME");
  std::filesystem::path home = !homeText.empty() && homeText.front() == '/' ? std::filesystem::path(homeText)
                                                                            : homeDirectory();
  std::string base = environmentValue(environment, "TMPDIR");
  if (base.empty() || base.front() != '/' || ::access(base.c_str(), W_OK) != 0) base = "/tmp";
  const std::string temporaryRoot = temporaryRoots.rootFor(base);
  std::string pattern = temporaryRoot + "/velta-command-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::system_category(), "private temporary folder");
  }
  prepared.temporaryFolder = pattern;
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("TMPDIR="); });
  environment.push_back("TMPDIR=" + pattern);

  prepared.noNewPrivileges = true;
  prepared.dropCapabilities = true;
  if (kernel.seccomp) {
    const seccomp::FilterNeeds needs{kernel.mountNamespaces, kernel.landlockAbi >= 3, ownUnixSockets(kernel)};
    prepared.filter = seccomp::commandFilter(request.limit, needs);
  }

  const std::string workspace = realPath(request.workspace).value_or(request.workspace.lexically_normal().native());
  CredentialPlaces::SessionFolders session;
  for (const CredentialPlaces::MovedBy& moved : CredentialPlaces::movedBy()) {
    session.push_back(environmentValue(sessionEnvironment, moved.variable));
  }
  std::vector<std::string> secrets = realSecretPlaces(home, applicationDataDirectory(), session);
  const bool workspaceLimit = request.limit == ExecutionLimit::workspace;
  const std::vector<std::string> also = workspaceLimit ? alsoWritten(request) : std::vector<std::string>{};
  if (workspaceLimit) {
    // The commands' temporary folders and their own folders hold overlays' work folders no one
    // may read; the program removes them.
    const std::string ownRoot = commandsOwnFolders.rootFor(base);
    prepared.repositories = RepositoryWatch::take(
        workspace, {realPath(temporaryRoot).value_or(temporaryRoot), realPath(ownRoot).value_or(ownRoot)}, environment);
    if (prepared.repositories) prepared.repositories->keepPending(!kernel.mountNamespaces);
  }
  const std::filesystem::path userCache = cacheFolder(home, environment).lexically_normal();
  if (workspaceLimit) {
    // A cache folder missing where the view makes no layer in its place would leave the tools
    // without one (pip turns its cache off), and without a view there is no layer at all, so
    // the user's cache stays read-only: they are pointed at a cache of the command's own, gone
    // with its temporary folder, as a layer over a missing folder would be.
    struct stat info {};
    const bool layered = kernel.mountNamespaces && userCache == (home / ".cache").lexically_normal();
    const bool missing = ::lstat(userCache.c_str(), &info) != 0 && errno == ENOENT;
    if (!layered && (missing || !kernel.mountNamespaces) && !isInside(userCache.native(), workspace)) {
      const std::string own = prepared.temporaryFolder.native() + "/.cache";
      if (::mkdir(own.c_str(), 0700) != 0) throw std::system_error(errno, std::system_category(), "cache folder");
      std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("XDG_CACHE_HOME="); });
      environment.push_back("XDG_CACHE_HOME=" + own);
    }
  }
  if (kernel.mountNamespaces) {
    // The command's own view: everything read-only but its temporary folder and what the limit
    // writes, each secret hidden by a mount, git's settings held as a whole. Mounts cannot be
    // moved, removed or seen through by a command with no capabilities, so what they hold is held
    // whatever the command renames, and a file made later is seen as it is.
    prepared.cloneFlags |= CLONE_NEWNS | CLONE_NEWIPC;
    kernel::MountView& view = prepared.view;
    view.privateDevices = true;
    view.readOnlyRoot = true;
    view.writable.push_back(prepared.temporaryFolder.native());
    if (workspaceLimit) {
      view.writable.push_back(workspace);
      view.writable.insert(view.writable.end(), also.begin(), also.end());
      if (auto records = realPath(std::filesystem::path(workspace) / ".velta"); records && isInside(*records, workspace)) {
        view.readOnlyMounts.push_back(*records);
      }
      if (prepared.repositories) {
        kernel::gitControlPlaces(workspace, prepared.repositories->gitFolders(), prepared.repositories->dotGitFiles(),
                                 view.pinned, view.readOnlyMounts);
        for (const std::string& hooks : prepared.repositories->hookFolders()) {
          if (auto real = realPath(hooks); real && isInside(*real, workspace) && *real != workspace) {
            view.readOnlyMounts.push_back(*real);
          }
        }
        for (const std::string& folder : prepared.repositories->heldFolders()) view.readOnlyMounts.push_back(folder);
        for (const std::string& file : prepared.repositories->otherToolFiles()) view.readOnlyMounts.push_back(file);
        view.staged = prepared.repositories->stage(prepared.temporaryFolder.native());
      }
    }
    view.masks = kernel::secretMasks(secrets, workspace);
    // Caches and tool homes are written in layers of the command's own, so nothing it leaves
    // there is built or run later; the user's start-up files and settings stay as they are.
    const std::string homeReal = realPath(home).value_or(home.lexically_normal().native());
    const std::string cacheReal = realPath(userCache).value_or("");
    const std::string dataReal = realPath(applicationDataDirectory()).value_or(applicationDataDirectory().native());
    // The folders on the user's PATH, where they really are.
    std::vector<std::string> pathFolders;
    const std::string searchPath = environmentValue(environment, "PATH");
    for (size_t at = 0; at <= searchPath.size();) {
      size_t end = searchPath.find(':', at);
      if (end == std::string::npos) end = searchPath.size();
      const std::string folder = searchPath.substr(at, end - at);
      at = end + 1;
      if (!folder.empty() && folder.front() == '/') {
        pathFolders.push_back(std::filesystem::path(folder).lexically_normal().native());
        while (pathFolders.back().size() > 1 && pathFolders.back().back() == '/') pathFolders.back().pop_back();
      }
    }
    // The mask over secret files and the folders in place of tool homes and caches are reached
    // through a descriptor: by the time the view mounts them, the folder they lie in is out of its
    // sight.
    const std::string mask = commandsOwnFolders.maskFor(base);
    const std::string ownRoot = parentOf(mask);
    prepared.ownFoldersRoot = UniqueFd(::open(ownRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!prepared.ownFoldersRoot.valid()) throw std::system_error(errno, std::system_category(), "cache folder");
    view.ownFolders = ownRoot;
    view.ownFoldersFd = prepared.ownFoldersRoot.get();
    const std::string ownThrough = "/proc/self/fd/" + std::to_string(view.ownFoldersFd);
    view.maskFile = ownThrough + mask.substr(ownRoot.size());
    if (workspaceLimit) view.writable.push_back(ownRoot);
    holdLaterPlaces(view, homeReal, cacheReal, workspace, prepared.temporaryFolder.native(), workspaceLimit,
                    dataReal, pathFolders, also, [&](bool overlay, const std::string& place) {
                      const std::string folder = commandsOwnFolders.take(base, overlay);
                      prepared.ownFolders.emplace_back(folder, place);
                      return ownThrough + folder.substr(ownRoot.size());
                    });
    // A secret in a place the command writes keeps its path: each folder above it there is a mount
    // point, which cannot be renamed, so the next command finds the secret where it hides it.
    std::set<std::string> pinned(view.pinned.begin(), view.pinned.end());
    for (const auto& [secret, folder] : view.masks) {
      for (const std::string& place : view.writable) {
        if (!isInside(secret, place) || secret == place) continue;
        for (std::string up = parentOf(secret); up != place && isInside(up, place); up = parentOf(up)) {
          if (pinned.insert(up).second) view.pinned.push_back(up);
        }
      }
    }
    // The shared temporary folders are the command's own: empty but for the entries that lead to
    // what it works with, so a service the user starts later there (tmux, screen, an agent's
    // socket folder kept from an earlier one) is out of its reach.
    std::vector<std::string> kept{workspace, prepared.temporaryFolder.native(), homeReal, dataReal};
    for (const std::string& folder : pathFolders) kept.push_back(realPath(folder).value_or(folder));
    kernel::privateTemporaryFolders(view, kept);
    if (ownUnixSockets(kernel)) {
      kernel::SocketPlaces sockets;
      // Services make their folders in the runtime folders: the user's own is fixed at every
      // depth (a service started later makes its socket folder anywhere in it), the others a
      // level down; the temporary folders hold whatever programs leave there, fixed at their top.
      constexpr int kEveryDepth = 64;
      const std::string runtime = environmentValue(environment, "XDG_RUNTIME_DIR");
      if (!runtime.empty() && runtime.front() == '/') sockets.roots.emplace_back(runtime, kEveryDepth);
      // Every user's, which root reaches too.
      std::error_code unlisted;
      for (const auto& user : std::filesystem::directory_iterator("/run/user", unlisted)) {
        sockets.roots.emplace_back(user.path().native(), 1);
      }
      sockets.roots.emplace_back("/run", 1);
      sockets.roots.emplace_back("/var/run", 1);
      for (const std::string& root : {temporaryRoot, base, std::string("/tmp"), std::string("/var/tmp")}) {
        sockets.roots.emplace_back(root, 0);
      }
      sockets.bound = kernel::boundSocketsNow();
      sockets.writes = view.writable;
      kernel::holdSocketPlaces(view, sockets);
      // Landlock's rule on the commands' temporary root no longer lies on the way to the
      // command's own folder once the root is a fixed folder: the folder is granted itself.
      const std::string root = realPath(temporaryRoot).value_or(temporaryRoot);
      if (std::any_of(view.fixed.begin(), view.fixed.end(), [&](const auto& f) { return f.path == root; })) {
        view.granted.push_back(prepared.temporaryFolder.native());
      }
    }
  }

  if (kernel.landlockAbi > 0) {
    // Made anew for every command: rules kept from an earlier one would be those of a file
    // system that command could have changed.
    const int abi = kernel.landlockAbi;
    const uint64_t all = landlock::fsRights(abi);
    const bool readOnly = request.limit == ExecutionLimit::readOnly;
    landlock::Ruleset rules(abi, all, abi >= 4 && readOnly ? landlock::bindTcp | landlock::connectTcp : 0,
                            abi >= 6 ? landlock::scopeAbstractUnixSocket | landlock::scopeSignal : 0);
    rules.add("/", landlock::execute | landlock::readDir);
    const uint64_t reading = landlock::readFile | (abi >= 5 ? landlock::ioctlDev : 0);
    if (kernel.mountNamespaces) {
      rules.add("/", reading);  // the masks hide the secrets
    } else {
      // The workspace is the command's own under every limit, also inside a secret folder.
      landlock::allowReadingAllBut(rules, reading, secrets, workspace);
    }
    // Written, never read through these rules: reading stays with the rules above. Each
    // command's own temporary folder lies below the root, made for the commands only.
    const uint64_t writing = all & ~landlock::readFile;
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty"}) rules.add(device, writing);
    rules.add(temporaryRoot, writing);
    // Where a mount namespace layers the caches, the keeper grants the layers; without one
    // nothing outside the workspace is written, not even the places a person's yes named: with no
    // view to hold the secrets and later places in them, the refusal's next step is no limit.
    if (workspaceLimit) {
      rules.add(workspace, writing);
      if (kernel.mountNamespaces) {
        for (const std::string& place : also) rules.add(place, writing);
      }
    }
    prepared.ruleset = rules.release();
    prepared.mountedRights = all;
  }
  return prepared;
}
int mountProtections(const PreparedContainment& prepared) {
  if ((prepared.cloneFlags & CLONE_NEWNS) == 0) return 0;
  return kernel::mountView(prepared.view, prepared.ruleset.valid() ? prepared.ruleset.get() : -1,
                           prepared.mountedRights);
}

int applyContainment(const PreparedContainment& prepared) {
  if (prepared.noNewPrivileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (prepared.keeper && prepared.limit != ExecutionLimit::none) {
    // A session keyring of the command's own: the one it inherited holds the program's keys and
    // leads to the user's. Where keys are refused to this process already, none are reachable.
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 && errno != ENOSYS && errno != EPERM) {
      return errno;
    }
  }
  if (prepared.dropCapabilities) {
    // Root's powers too: with no new privileges and none kept, uid 0 is an ordinary user here.
    for (int cap = 0; cap < 64; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capset, &header, data) != 0) return errno;
  }
  if (prepared.ruleset.valid()) {
    if (int error = landlock::restrictSelf(prepared.ruleset.get()); error != 0) return error;
  }
  return seccomp::install(prepared.filter);
}
int enterUserNamespace(const PreparedContainment& prepared) {
  return kernel::mapOwnIds(prepared.uidMap, prepared.gidMap);
}

}  // namespace velta
