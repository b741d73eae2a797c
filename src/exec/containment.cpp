#include "exec/containment.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/folders.h"
#include "platform/process_signal.h"
#include "safety/credential_places.h"

namespace velta {

namespace {

// Landlock as the kernel defines it; Debian 12's header stops at its second version.
namespace landlock {
constexpr uint64_t execute = 1ULL << 0, writeFile = 1ULL << 1, readFile = 1ULL << 2, readDir = 1ULL << 3,
                   refer = 1ULL << 13, truncate = 1ULL << 14, ioctlDev = 1ULL << 15;
constexpr uint64_t bindTcp = 1ULL << 0, connectTcp = 1ULL << 1;
constexpr uint64_t scopeAbstractUnixSocket = 1ULL << 0, scopeSignal = 1ULL << 1;
constexpr uint32_t createRulesetVersion = 1U << 0;
constexpr int rulePathBeneath = 1;

struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};
struct PathBeneathAttr {
  uint64_t allowedAccess;
  int32_t parentFd;
} __attribute__((packed));

uint64_t fsRights(int abi) {
  uint64_t rights = (1ULL << 13) - 1;  // execute … make_sym
  if (abi >= 2) rights |= refer;
  if (abi >= 3) rights |= truncate;
  if (abi >= 5) rights |= ioctlDev;
  return rights;
}
// What a rule on a file (not a folder) may grant.
constexpr uint64_t fileRights = execute | writeFile | readFile | truncate | ioctlDev;
}  // namespace landlock

bool switchedOff() {
  // For the tests that show what each limit holds back; read once.
  static const bool off = [] {
    const char* value = std::getenv("VELTA_CONTAINMENT");
    return value != nullptr && std::string_view(value) == "off";
  }();
  return off;
}

std::string environmentValue(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The real location of an existing path; nothing when it does not exist.
std::optional<std::string> realPath(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

int probeNamespaces(int flags) {
  pid_t pid = pid_t(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0));
  if (pid < 0) return errno;
  if (pid == 0) ::_exit(0);
  int status;
  while (waitForProcess(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

class Ruleset {
 public:
  Ruleset(int abi, uint64_t handledFs, uint64_t handledNet, uint64_t scoped) : abi_(abi) {
    landlock::RulesetAttr attr{handledFs, handledNet, scoped};
    size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? offsetof(landlock::RulesetAttr, scoped)
                                                    : offsetof(landlock::RulesetAttr, handledAccessNet);
    fd_.reset(int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (!fd_.valid()) throw std::system_error(errno, std::system_category(), "Landlock ruleset");
  }

  // A rule on what `fd` opens; a file takes only the rights a file can have.
  void add(int fd, uint64_t rights) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) rights &= landlock::fileRights;
    rights &= landlock::fsRights(abi_);
    if (rights == 0) return;
    landlock::PathBeneathAttr rule{rights, fd};
    if (::syscall(SYS_landlock_add_rule, fd_.get(), landlock::rulePathBeneath, &rule, 0) != 0) {
      throw std::system_error(errno, std::system_category(), "Landlock rule");
    }
  }

  // A path that does not exist (a cache folder never made) has no rule.
  void add(const std::filesystem::path& path, uint64_t rights) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.valid()) add(fd.get(), rights);
  }

  UniqueFd release() { return std::move(fd_); }

 private:
  int abi_;
  UniqueFd fd_;
};

// Grants `rights` on each entry of `folder` that `skips` does not name. A link needs no rule: what
// it leads to is allowed or not where it really is.
void grantEntries(Ruleset& rules, uint64_t rights, const std::string& folder,
                  const std::function<bool(const std::string&)>& skips) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::string child = folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
    if (skips(child)) continue;
    UniqueFd fd(::openat(::dirfd(dir), entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    rules.add(fd.get(), rights);
  }
  ::closedir(dir);
}

// Reading is allowed everywhere but below the secrets. Landlock only allows, so each folder above
// a secret is listed and every entry in it but the way to the secret gets its own rule. A
// workspace inside a secret place (tasks kept in the data folder) is the one way into it.
void allowReadingAllBut(Ruleset& rules, uint64_t rights, const std::vector<std::string>& secrets,
                        const std::string& workspace) {
  std::set<std::string> cut;
  std::set<std::string> closed(secrets.begin(), secrets.end());
  std::vector<std::string> secretFolders;
  for (const auto& secret : secrets) {
    for (std::string folder = parentOf(secret);; folder = parentOf(folder)) {
      cut.insert(folder);
      if (folder == "/") break;
    }
    if (!workspace.empty() && isInside(workspace, secret) && workspace != secret) {
      secretFolders.push_back(secret);
      closed.erase(secret);
      for (std::string folder = parentOf(workspace); isInside(folder, secret); folder = parentOf(folder)) {
        cut.insert(folder);
      }
    }
  }
  if (cut.empty()) {
    rules.add("/", rights);
    return;
  }
  for (const auto& folder : cut) {
    const bool insideSecret = std::any_of(secretFolders.begin(), secretFolders.end(),
                                          [&](const std::string& secret) { return isInside(folder, secret); });
    grantEntries(rules, rights, folder, [&](const std::string& child) {
      return cut.count(child) != 0 || closed.count(child) != 0 || (insideSecret && child != workspace);
    });
  }
}

// What hides each secret in the command's mount namespace: the secret itself, or, for a secret
// folder holding the workspace, each of its entries but the way to the workspace. A workspace that
// is itself a secret stays hidden.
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

// A small seccomp program, assembled with its jumps counted by hand: each block ends in a return.
std::vector<sock_filter> buildFilter(ExecutionLimit limit) {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return {};
#endif
  constexpr uint32_t nr = offsetof(seccomp_data, nr);
  constexpr uint32_t archAt = offsetof(seccomp_data, arch);
  auto arg = [](int index) { return uint32_t(offsetof(seccomp_data, args) + 8 * index); };  // low half
  const uint32_t allow = SECCOMP_RET_ALLOW;
  const uint32_t refuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  const uint32_t notPermitted = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  const uint32_t missing = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

  std::vector<sock_filter> f;
  auto load = [&](uint32_t at) { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at)); };
  auto ret = [&](uint32_t value) { f.push_back(BPF_STMT(BPF_RET | BPF_K, value)); };
  // Skips the next instruction unless the value equals k.
  auto unless = [&](uint32_t k) { f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 1)); };

  // A program of another architecture would read the numbers below wrongly.
  load(archAt);
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
  ret(SECCOMP_RET_KILL_PROCESS);
  load(nr);
#if defined(__x86_64__)
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));  // the x32 numbers
  ret(SECCOMP_RET_KILL_PROCESS);
#endif
  // io_uring opens sockets and files where this filter cannot see.
  unless(uint32_t(__NR_io_uring_setup));
  ret(missing);
  // Typing into the terminal the program was started from would run commands outside.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(__NR_ioctl), 0, 5));
  load(arg(1));
  unless(uint32_t(TIOCSTI));
  ret(notPermitted);
  unless(uint32_t(TIOCLINUX));
  ret(notPermitted);
  load(nr);  // back to the number for the socket test
  if (limit == ExecutionLimit::readOnly) {
    unless(uint32_t(__NR_socket));
    ret(refuse);
    ret(allow);
    return f;
  }
  // Workspace: the internet, and the routing table that name lookups read; no socket on the file
  // system or in the abstract space, where the services that act for their callers listen.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(__NR_socket), 1, 0));
  ret(allow);
  load(arg(0));
  unless(AF_INET);
  ret(allow);
  unless(AF_INET6);
  ret(allow);
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3));
  load(arg(2));
  unless(NETLINK_ROUTE);
  ret(allow);
  ret(refuse);
  return f;
}

// Writes a whole short text to a file; for the child, so only system calls.
int writeWhole(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ssize_t n = ::write(fd, text.data(), text.size());
  int error = n == ssize_t(text.size()) ? 0 : (n < 0 ? errno : EIO);
  ::close(fd);
  return error;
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

const char* limitName(ExecutionLimit limit) {
  switch (limit) {
    case ExecutionLimit::readOnly:
      return "read-only";
    case ExecutionLimit::workspace:
      return "workspace";
    case ExecutionLimit::none:
      return "none";
  }
  return "none";
}

const KernelSupport& kernelSupport() {
  static const KernelSupport support = [] {
    KernelSupport s;
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, landlock::createRulesetVersion);
    s.landlockAbi = abi > 0 ? int(abi) : 0;
    s.seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
    s.needsUserNamespace = ::geteuid() != 0;
    const int user = s.needsUserNamespace ? CLONE_NEWUSER : 0;
    s.pidNamespaces = probeNamespaces(CLONE_NEWPID | user) == 0;
    s.mountNamespaces = probeNamespaces(CLONE_NEWPID | CLONE_NEWNS | user) == 0;
    return s;
  }();
  return support;
}

std::optional<std::string> containmentGap(ExecutionLimit limit) {
  if (switchedOff()) return "containment is switched off (VELTA_CONTAINMENT=off)";
  // None is the program itself: its keeper needs no namespace.
  if (limit == ExecutionLimit::none) return std::nullopt;
  const KernelSupport& kernel = kernelSupport();
  std::vector<std::string> missing;
  if (kernel.landlockAbi == 0) missing.push_back("what a command may read and write (Landlock)");
  if (!kernel.seccomp) missing.push_back("which sockets a command may open (seccomp)");
  if (!kernel.mountNamespaces) {
    missing.push_back(limit == ExecutionLimit::workspace
                          ? "the workspace's .velta and the repository's control files, and a private /dev/shm and "
                            "terminals (mount namespaces)"
                          : "a private /dev/shm and terminals (mount namespaces)");
  }
  if (!kernel.pidNamespaces) missing.push_back("a process tree of the command's own (pid namespaces)");
  if (missing.empty()) return std::nullopt;
  std::string text;
  for (size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : "; ") + missing[i];
  return text;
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

// Writing is allowed below `folder` but nowhere below the `held` places inside it. Landlock only
// allows, so each folder on the way to a held place gets no rule, and every other entry in it
// gets its own: a held place that does not exist yet cannot be made either.
void allowWritingAllBut(Ruleset& rules, uint64_t rights, const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& held, std::vector<std::string>& listed) {
  const std::optional<std::string> real = realPath(folder);
  if (!real) return;  // a cache folder never made has no rule
  const std::string given = folder.lexically_normal().native();
  std::set<std::string> cut;
  std::set<std::string> closed;
  for (const auto& place : held) {
    const std::string text = place.lexically_normal().native();
    // Where it really is when it exists, else where the cache folder's spelling puts it.
    std::string at = realPath(place).value_or(isInside(text, given) ? *real + text.substr(given.size()) : text);
    if (!isInside(at, *real)) continue;
    if (at == *real) return;
    closed.insert(at);
    for (std::string up = parentOf(at); isInside(up, *real); up = parentOf(up)) cut.insert(up);
  }
  if (cut.empty()) {
    rules.add(*real, rights);
    return;
  }
  for (const auto& up : cut) {
    listed.push_back(up);
    grantEntries(rules, rights, up,
                 [&](const std::string& child) { return cut.count(child) != 0 || closed.count(child) != 0; });
  }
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
  if (switchedOff()) return prepared;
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
  if (kernel.seccomp) prepared.filter = buildFilter(request.limit);

  const std::string workspace = realPath(request.workspace).value_or(request.workspace.lexically_normal().native());
  if (kernel.landlockAbi > 0) {
    // Made anew for every command: rules kept from an earlier one would be those of a file
    // system that command could have changed.
    const std::filesystem::path dataFolder = applicationDataDirectory();
    const bool secretsClosed = !(request.limit == ExecutionLimit::workspace && request.secretsReadable);
    const int abi = kernel.landlockAbi;
    const uint64_t all = landlock::fsRights(abi);
    const bool readOnly = request.limit == ExecutionLimit::readOnly;
    Ruleset rules(abi, all, abi >= 4 && readOnly ? landlock::bindTcp | landlock::connectTcp : 0,
                  abi >= 6 ? landlock::scopeAbstractUnixSocket | landlock::scopeSignal : 0);
    rules.add("/", landlock::execute | landlock::readDir);
    std::vector<std::string> secrets;
    if (secretsClosed) {
      for (const auto& place : secretPlaces(home, dataFolder)) {
        if (auto real = realPath(place)) secrets.push_back(*real);
      }
    }
    const uint64_t reading = landlock::readFile | (abi >= 5 ? landlock::ioctlDev : 0);
    if (kernel.mountNamespaces) {
      // Each secret is hidden by a mount in the command's own view, which it cannot move, remove
      // or see through; the rest of the file system reads as it is, a file made later included.
      prepared.masks = secretMasks(secrets, workspace);
      rules.add("/", reading);
      const std::string mask = prepared.temporaryFolder.native() + "/.hidden";
      UniqueFd file(::open(mask.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0));
      if (!file.valid()) throw std::system_error(errno, std::system_category(), "secret mask");
      prepared.maskFile = mask;
    } else {
      // The workspace is the command's own under every limit, also inside a secret folder.
      allowReadingAllBut(rules, reading, secrets, workspace);
    }
    // Written, never read through these rules: reading stays with the rules above. Each
    // command's own temporary folder lies below the root, made for the commands only.
    const uint64_t writing = all & ~landlock::readFile;
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty"}) rules.add(device, writing);
    rules.add(temporaryRoot, writing);
    if (request.limit == ExecutionLimit::workspace) {
      rules.add(workspace, writing);
      std::vector<std::string> cacheListed;
      for (const auto& folder : cacheFolders(home, environment)) {
        allowWritingAllBut(rules, writing, folder, codeCaches(home, environment), cacheListed);
      }
    }
    prepared.ruleset = rules.release();
    prepared.mountedRights = all;
  }

  if (kernel.mountNamespaces) {
    prepared.cloneFlags |= CLONE_NEWNS;
    prepared.privateDevices = true;
  }
  if (request.limit == ExecutionLimit::workspace && kernel.mountNamespaces) {
    const std::filesystem::path root(workspace);
    std::vector<const char*> protectedPlaces{".velta"};
    if (!request.gitSettingsWritable) {
      protectedPlaces.insert(protectedPlaces.end(), {".git/config", ".git/hooks", ".git/info/attributes",
                                                     ".git/config.worktree"});
    }
    for (const char* below : protectedPlaces) {
      std::filesystem::path place = root / below;
      // A link is left alone: mounting over it would protect where it leads instead.
      struct stat info {};
      if (::lstat(place.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
      prepared.readOnlyMounts.push_back(place.native());
    }
  }
  return prepared;
}

namespace {

// Grants the ruleset `rights` on what `path` is now; for the child, so only system calls.
void grantMounted(const PreparedContainment& prepared, const char* path) {
  if (!prepared.ruleset.valid()) return;
  int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  uint64_t rights = prepared.mountedRights;
  if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) rights &= landlock::fileRights;
  landlock::PathBeneathAttr rule{rights, fd};
  ::syscall(SYS_landlock_add_rule, prepared.ruleset.get(), landlock::rulePathBeneath, &rule, 0);
  ::close(fd);
}

}  // namespace

int mountProtections(const PreparedContainment& prepared) {
  if ((prepared.cloneFlags & CLONE_NEWNS) == 0) return 0;
  // Nothing made here may reach the program's own mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  if (prepared.privateDevices) {
    // Python's multiprocessing, shells and test runners need these; the system's own are shared
    // with every other process of the user. Where one cannot be made, the command goes without.
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0) grantMounted(prepared, "/dev/shm");
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") == 0 &&
        ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0) {
      grantMounted(prepared, "/dev/pts");
      grantMounted(prepared, "/dev/ptmx");
    }
  }
  for (const std::string& place : prepared.readOnlyMounts) {
    const char* target = place.c_str();
    if (::mount(target, target, nullptr, MS_BIND, nullptr) != 0) return errno;
    if (::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return errno;
  }
  // A secret gone since the launch began needs no mask; any other failure stops the command.
  constexpr unsigned long hidden = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  for (const auto& [place, folder] : prepared.masks) {
    const char* target = place.c_str();
    const int made = folder ? ::mount("velta-hidden", target, "tmpfs", hidden | MS_RDONLY, "mode=000,size=4k")
                            : ::mount(prepared.maskFile.c_str(), target, nullptr, MS_BIND, nullptr);
    if (made != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (!folder && ::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | hidden, nullptr) != 0) {
      return errno;
    }
  }
  return 0;
}

int applyContainment(const PreparedContainment& prepared) {
  if (prepared.noNewPrivileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (prepared.dropCapabilities) {
    // Root's powers too: with no new privileges and none kept, uid 0 is an ordinary user here.
    for (int cap = 0; cap < 64; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capset, &header, data) != 0) return errno;
  }
  if (prepared.ruleset.valid() && ::syscall(SYS_landlock_restrict_self, prepared.ruleset.get(), 0) != 0) {
    return errno;
  }
  if (!prepared.filter.empty()) {
    sock_fprog program{static_cast<unsigned short>(prepared.filter.size()),
                       const_cast<sock_filter*>(prepared.filter.data())};
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return errno;
  }
  return 0;
}

int enterUserNamespace(const PreparedContainment& prepared) {
  if (prepared.uidMap.empty()) return 0;
  if (int error = writeWhole("/proc/self/setgroups", "deny"); error != 0 && error != ENOENT) return error;
  if (int error = writeWhole("/proc/self/uid_map", prepared.uidMap); error != 0) return error;
  return writeWhole("/proc/self/gid_map", prepared.gidMap);
}

namespace {

// Length of the quote mark at `at` (ASCII or a typographic single quote), or 0.
size_t quoteMarkAt(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\'' || text[at] == '"' || text[at] == '`') return 1;
  const std::string_view rest = text.substr(at);
  return rest.starts_with("\u2018") || rest.starts_with("\u2019") ? 3 : 0;
}

// A place as programs name it: quoted, or a path that starts the line or follows a space or
// the error's colon. Scanned by hand: this runs on every refused command's output.
std::string namedPlace(std::string_view line) {
  for (size_t at = 0; at < line.size(); ++at) {
    const size_t open = quoteMarkAt(line, at);
    if (open == 0 || line.substr(at).starts_with("\u2019")) continue;
    const size_t first = at + open;
    size_t end = first;
    while (end < line.size() && quoteMarkAt(line, end) == 0) ++end;
    if (end < line.size() && end > first && !std::isspace(static_cast<unsigned char>(line[first])) &&
        !line.substr(end).starts_with("\u2018")) {
      return std::string(line.substr(first, end - first));
    }
  }
  const auto stops = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '\'' || c == '"';
  };
  for (size_t at = 0; at < line.size(); ++at) {
    if (at > 0 && !std::isspace(static_cast<unsigned char>(line[at - 1])) && line[at - 1] != ':') continue;
    const size_t lead = line[at] == '/' ? 1 : line.substr(at).starts_with("~/") ? 2 : 0;
    if (lead == 0) continue;
    size_t end = at + lead;
    while (end < line.size() && !stops(line[end])) ++end;
    if (end > at + lead) return std::string(line.substr(at, end - at));
  }
  return {};
}

// Whether a line of a command's output speaks of a refused access, in any tool's usual words
// and any case: the kernel's messages, their errno names, and programs' own phrasings.
bool speaksOfRefusal(std::string_view line) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"permission denied", "operation not permitted", "read-only file system",
                                "eacces", "eperm", "erofs", "access denied", "not permitted"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// A connection the read-only limit refused, as programs say it when they hide the errno.
bool speaksOfFailedConnection(std::string_view line) {
  std::string lower(line.substr(0, 1000));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"couldn't connect", "could not connect", "failed to connect", "connection refused",
                                "could not resolve", "couldn't resolve", "name resolution", "network is unreachable",
                                "unable to access"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Whether the program itself could have done what the line says was refused to the command: a
// place it names that this program can neither read nor write was refused by the system, not
// by the limit. A line naming no place counts.
bool refusedByTheLimit(std::string_view line, const std::filesystem::path& home) {
  std::string where = namedPlace(line);
  if (where.starts_with("~/")) where = home.native() + where.substr(1);
  if (!where.starts_with('/')) return true;
  if (::access(where.c_str(), R_OK) == 0 || ::access(where.c_str(), W_OK) == 0) return true;
  if (errno == ENOENT) {
    const std::string parent = parentOf(where);
    return ::access(parent.c_str(), W_OK) == 0 || errno == ENOENT;
  }
  return false;
}

// The command's own words, quoted: never taken for the program's own account of what happened.
std::string quoted(std::string_view line) {
  std::string text(line.substr(0, 200));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (line.size() > 200) text += "…";
  return "“" + text + "”";
}

}  // namespace

ExecutionLimit loosened(ExecutionLimit limit) {
  return limit == ExecutionLimit::readOnly ? ExecutionLimit::workspace : ExecutionLimit::none;
}

std::optional<std::string> refusalLine(ExecutionLimit limit, const std::string& output,
                                       const std::filesystem::path& home) {
  // With nothing held, a refusal is the system's own, whatever it says.
  if (limit == ExecutionLimit::none || switchedOff() || kernelSupport().landlockAbi == 0) return std::nullopt;
  const bool readOnly = limit == ExecutionLimit::readOnly;
  const std::string held = readOnly ? "Run read-only (nothing written outside its own temporary folder, no "
                                      "connection, secrets closed)"
                                    : "Run inside the workspace (nothing written outside it and the caches, "
                                      "secrets closed)";
  std::optional<std::string> connection;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (speaksOfRefusal(line) && refusedByTheLimit(line, home)) {
      return held + "; the command reported a refusal: " + quoted(line);
    }
    if (readOnly && !connection && speaksOfFailedConnection(line)) {
      connection = held + "; the command reported a failed connection: " + quoted(line);
    }
  }
  return connection;
}

}  // namespace velta
