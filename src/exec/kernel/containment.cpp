#include "exec/kernel/containment.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "exec/kernel/landlock.h"
#include "exec/kernel/namespaces.h"
#include "exec/kernel/path_text.h"
#include "exec/kernel/seccomp.h"
#include "platform/folders.h"
#include "safety/credential_places.h"

namespace velta {

using kernel::isInside;
using kernel::parentOf;
using kernel::realPath;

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

// One folder per base for the commands' own temporary folders, made once and removed at exit.
class CommandsTemporaryRoots {
 public:
  ~CommandsTemporaryRoots() {
    std::error_code ignored;
    for (const auto& [base, root] : roots_) std::filesystem::remove_all(root, ignored);
  }
  std::string rootFor(const std::string& base) {
    std::lock_guard lock(mutex_);
    auto found = roots_.find(base);
    if (found != roots_.end() && ::access(found->second.c_str(), F_OK) == 0) return found->second;
    std::string pattern = base + "/velta-commands-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), "temporary folder");
    roots_[base] = pattern;
    return pattern;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> roots_;
};
CommandsTemporaryRoots temporaryRoots;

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
                        ".velta and the repository's control files, and a private /dev/shm and terminals (mount "
                        "namespaces)");
    } else {
      missing.push_back(std::string("a private /dev/shm and terminals, and secrets hidden by mounts: a list of rules "
                                    "made at launch hides them instead, ") +
                        (filter ? "and the filter refuses every change of mode, owner, time or attribute and every "
                                  "truncation by path"
                                : "and modes, owners, times and attributes are left open") +
                        " (mount namespaces)");
    }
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
    refusing.landlockAbi = std::max(refusing.landlockAbi, filter ? 3 : 2);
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

std::vector<std::filesystem::path> cacheFolders(const std::filesystem::path& home,
                                                const std::vector<std::string>& environment) {
  return {cacheFolder(home, environment)};
}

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

// The places' paths for one home and data folder: making them reads the file system along every
// path, too slow to repeat at each launch.
std::vector<std::string> placePaths(const std::filesystem::path& home, const std::filesystem::path& dataFolder) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::vector<std::string>> made;
  const auto key = std::make_pair(home.lexically_normal().native(), dataFolder.lexically_normal().native());
  std::lock_guard lock(mutex);
  auto found = made.find(key);
  if (found == made.end()) {
    if (made.size() > 16) made.clear();
    found = made.emplace(key, CredentialPlaces::Places({key.first}, key.second).paths()).first;
  }
  return found->second;
}

std::vector<std::filesystem::path> secretPlaces(const std::filesystem::path& home,
                                                const std::filesystem::path& dataFolder) {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path ssh = home / ".ssh";
  // The system's password files are closed to every user but root by their own modes.
  const bool root = ::geteuid() == 0;
  const std::optional<std::string> sshReal = realPath(ssh);
  for (const std::string& place : placePaths(home, dataFolder)) {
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
PreparedContainment::PreparedContainment(PreparedContainment&&) noexcept = default;
PreparedContainment& PreparedContainment::operator=(PreparedContainment&&) noexcept = default;

PreparedContainment::~PreparedContainment() {
  if (temporaryFolder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(temporaryFolder, ignored);
}

PreparedContainment prepareContainment(const ContainmentRequest& request, std::vector<std::string>& environment) {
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
    prepared.filter = seccomp::commandFilter(request.limit, {kernel.mountNamespaces, kernel.landlockAbi >= 3});
  }

  const std::string workspace = realPath(request.workspace).value_or(request.workspace.lexically_normal().native());
  const bool secretsClosed = !(request.limit == ExecutionLimit::workspace && request.secretsReadable);
  std::vector<std::string> secrets;
  if (secretsClosed) {
    for (const auto& place : secretPlaces(home, applicationDataDirectory())) {
      if (auto real = realPath(place)) secrets.push_back(*real);
    }
  }
  const bool workspaceLimit = request.limit == ExecutionLimit::workspace;
  if (workspaceLimit) prepared.repositories = RepositoryWatch::take(workspace);
  const std::vector<std::filesystem::path> caches = workspaceLimit ? cacheFolders(home, environment)
                                                                   : std::vector<std::filesystem::path>{};
  const std::vector<std::filesystem::path> heldCaches = codeCaches(home, environment);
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
      for (const auto& folder : caches) {
        if (auto real = realPath(folder)) view.writable.push_back(*real);
      }
      // Code the user's tools run later, where the limit would write it.
      for (const auto& cache : heldCaches) {
        std::optional<std::string> real = realPath(cache);
        if (!real) continue;
        if (std::any_of(view.writable.begin() + 1, view.writable.end(),
                        [&](const std::string& place) { return isInside(*real, place); })) {
          view.readOnlyMounts.push_back(*real);
        }
      }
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
      }
    }
    view.masks = kernel::secretMasks(secrets, workspace);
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
    const std::string mask = prepared.temporaryFolder.native() + "/.hidden";
    UniqueFd file(::open(mask.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0));
    if (!file.valid()) throw std::system_error(errno, std::system_category(), "secret mask");
    view.maskFile = mask;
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
    if (workspaceLimit) {
      rules.add(workspace, writing);
      std::vector<std::string> cacheListed;
      for (const auto& folder : caches) landlock::allowWritingAllBut(rules, writing, folder, heldCaches, cacheListed);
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
