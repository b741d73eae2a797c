#include "exec/repository_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "exec/kernel/path_text.h"
#include "exec/workspace_walk.h"
#include "platform/descriptor_io.h"

extern char** environ;

namespace velta {

namespace {

constexpr const char* kSettingsFiles[] = {"config", "config.worktree"};

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A file as it stands in `folder`: absent, its bytes, or unreadable (a link, a folder, no
// permission): errno then.
struct FileState {
  bool present = false;
  std::optional<std::string> bytes;
  int error = 0;
};

FileState fileIn(int folder, const char* name) {
  FileState state;
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    state.present = errno != ENOENT;
    state.error = errno;
    return state;
  }
  state.present = true;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    state.error = EISDIR;
    return state;
  }
  state.bytes = readToEnd(fd.get());
  if (!state.bytes) state.error = errno;
  return state;
}

// Opens `relative` (no leading slash; "" is the root) beneath `root` one component at a time,
// following no link.
UniqueFd openBeneath(int root, const std::string& relative) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  size_t at = 0;
  while (current.valid() && at < relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    current.reset(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// `text` (a path a pointer file holds) seen from `base`, both relative to the workspace at
// `workspace`: the normalised relative path, or nothing when it leaves the workspace.
std::optional<std::string> resolvedText(const std::string& workspace, const std::string& base, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  if (text.empty()) return std::nullopt;
  std::string path;
  if (text.front() == '/') {
    if (!kernel::isInside(text, workspace)) return std::nullopt;
    path = text.size() > workspace.size() ? text.substr(workspace.size() + 1) : std::string();
    if (workspace == "/") path = text.substr(1);
  } else {
    path = joined(base, text);
  }
  return kernel::lexicallyBeneath(path);
}

bool isFolderEntry(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

struct SpawnResult {
  int status = -1;
  std::string out;
};

// Runs git with a clean environment in an empty folder of its own: no user or system settings,
// no repository around it, no hooks. Feeds `input` on its standard input.
SpawnResult runGit(const std::vector<std::string>& arguments, const std::string& input, const std::string& home) {
  SpawnResult result;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment{"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                       "HOME=" + home, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                                       "GIT_CEILING_DIRECTORIES=" + kernel::parentOf(home), "LC_ALL=C",
                                       "GIT_TERMINAL_PROMPT=0"};
  std::vector<char*> envp, argv;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{"git"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  // Small files: the whole input fits the pipe long before git answers, but a large one must
  // not block on a full pipe, so the input is written from a thread of its own.
  std::thread feeder([fd = in[1], input] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    writeWhole(fd, input);
    ::close(fd);
  });
  result.out = readToEnd(out[0]).value_or("");
  ::close(out[0]);
  feeder.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// An empty folder of the check's own, for git's home and working folder.
struct OwnFolder {
  std::string path;
  OwnFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/velta-git-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~OwnFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

using Settings = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, std::vector<std::string>> byKey(const Settings& settings) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [key, value] : settings) out[key].push_back(value);
  return out;
}

// The settings every command of one workspace is judged against while any of them may still
// change them: what they were before the first, then what the checks kept.
std::mutex baselineMutex;
struct Baseline {
  std::optional<std::string> bytes;
  int holders = 0;
};
std::map<std::string, Baseline> baselines;               // Guarded by baselineMutex.
// A workspace where a check could not undo something: what it says, and the baselines held for
// the next check there, which tries again against what was trusted.
struct Unrestored {
  std::string line;
  std::vector<std::string> held;
};
std::map<std::string, Unrestored> unrestored;  // by workspace; guarded by baselineMutex
std::mutex checkMutex;                                    // one check at a time

std::string baselineKey(const std::string& workspace, const std::string& file) { return workspace + '\0' + file; }

// Renames `name` in `folder` to "<name>.set-aside", numbered when taken; the new name, or
// nothing.
std::optional<std::string> setAside(int folder, const std::string& name) {
  std::string aside = name + ".set-aside";
  for (int n = 2; n < 1000; ++n) {
    struct stat info {};
    if (::fstatat(folder, aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0) return aside;
      return std::nullopt;
    }
    aside = name + ".set-aside-" + std::to_string(n);
  }
  return std::nullopt;
}

std::string listed(const std::set<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ", ") + key;
  return out;
}

}  // namespace

std::optional<Settings> parsedSettings(const std::string& bytes) {
  OwnFolder home;
  if (home.path.empty()) return std::nullopt;
  SpawnResult run = runGit({"config", "--no-includes", "--file", "-", "--list", "-z"}, bytes, home.path);
  if (run.status != 0) return std::nullopt;
  Settings settings;
  size_t at = 0;
  while (at < run.out.size()) {
    size_t end = run.out.find('\0', at);
    if (end == std::string::npos) end = run.out.size();
    const std::string item = run.out.substr(at, end - at);
    at = end + 1;
    const size_t newline = item.find('\n');
    // A key without a value ("[core] bare") lists with none.
    settings.emplace_back(item.substr(0, newline), newline == std::string::npos ? "" : item.substr(newline + 1));
  }
  return settings;
}

namespace {

// `bytes` with each key of `keys` given exactly the values `after` holds for it, written by git.
std::optional<std::string> withSettings(const std::string& bytes, const std::set<std::string>& keys,
                                        const std::map<std::string, std::vector<std::string>>& after) {
  OwnFolder home;
  if (home.path.empty()) return std::nullopt;
  const std::string file = home.path + "/config";
  {
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid() || !writeWhole(out.get(), bytes)) return std::nullopt;
  }
  for (const auto& key : keys) {
    runGit({"config", "--file", file, "--unset-all", key}, "", home.path);
    auto values = after.find(key);
    if (values == after.end()) continue;
    for (const auto& value : values->second) {
      if (runGit({"config", "--file", file, "--add", key, value}, "", home.path).status != 0) return std::nullopt;
    }
  }
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return in.valid() ? readToEnd(in.get()) : std::nullopt;
}

}  // namespace

std::shared_ptr<RepositoryWatch> RepositoryWatch::take(const std::string& workspace,
                                                       const std::vector<std::string>& programFolders) {
  std::shared_ptr<RepositoryWatch> watch(new RepositoryWatch);
  watch->workspace_ = workspace;
  for (const std::string& folder : programFolders) {
    if (folder != workspace && kernel::isInside(folder, workspace)) {
      watch->skipped_.push_back(workspace == "/" ? folder.substr(1) : folder.substr(workspace.size() + 1));
    }
  }
  watch->root_.reset(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!watch->root_.valid()) return nullptr;
  const int root = watch->root_.get();
  watch->dotGits_ = searchWorkspace(root, workspace, watch->skipped_).dotGits;

  // The git folders: each .git folder, what each .git file names, and from each the common
  // folder, its worktrees' and its submodules' folders.
  std::deque<std::pair<std::string, int>> queue;
  for (const auto& [relative, entry] : watch->dotGits_) {
    if (entry.type == S_IFDIR) {
      queue.emplace_back(relative, 0);
    } else if (entry.type == S_IFREG) {
      watch->dotGitFiles_.push_back(joined(workspace, relative));
      const std::string base = relative.size() > 4 ? relative.substr(0, relative.size() - 5) : std::string();
      UniqueFd folder = openBeneath(root, base);
      FileState file = folder.valid() ? fileIn(folder.get(), ".git") : FileState{};
      if (file.bytes && file.bytes->starts_with("gitdir: ")) {
        if (auto named = resolvedText(workspace, base, file.bytes->substr(8))) queue.emplace_back(*named, 0);
      }
    }
  }
  while (!queue.empty()) {
    auto [relative, depth] = queue.front();
    queue.pop_front();
    if (relative.empty() || watch->folders_.count(relative) != 0) continue;
    UniqueFd folder = openBeneath(root, relative);
    if (!folder.valid()) continue;
    watch->folders_.insert(relative);
    for (const char* name : kSettingsFiles) {
      FileState file = fileIn(folder.get(), name);
      watch->settings_[joined(relative, name)] = file.bytes;
    }
    FileState common = fileIn(folder.get(), "commondir");
    watch->pointers_[joined(relative, "commondir")] = common.bytes;
    if (common.bytes) {
      if (auto named = resolvedText(workspace, relative, *common.bytes)) queue.emplace_back(*named, depth + 1);
    }
    if (UniqueFd worktrees = openBeneath(folder.get(), "worktrees"); worktrees.valid()) {
      for (const auto& [name, type] : entriesOf(worktrees.get())) {
        queue.emplace_back(relative + "/worktrees/" + name, depth + 1);
      }
    }
    // A submodule's folder below modules/ may lie at any depth (its name holds slashes): the
    // folder that holds a HEAD.
    std::deque<std::pair<std::string, int>> modules{{relative + "/modules", 0}};
    while (!modules.empty()) {
      auto [below, level] = modules.front();
      modules.pop_front();
      UniqueFd at = openBeneath(root, below);
      if (!at.valid()) continue;
      for (const auto& [name, type] : entriesOf(at.get())) {
        if (!isFolderEntry(at.get(), name)) continue;
        UniqueFd child = openBeneath(at.get(), name);
        struct stat info {};
        if (child.valid() && ::fstatat(child.get(), "HEAD", &info, AT_SYMLINK_NOFOLLOW) == 0) {
          queue.emplace_back(below + "/" + name, depth + 1);
        } else {
          modules.emplace_back(below + "/" + name, level + 1);
        }
      }
    }
  }
  for (const auto& relative : watch->folders_) watch->gitFolders_.push_back(joined(workspace, relative));
  // A hooks folder the settings name in the workspace (a .husky layout) is held like the git
  // folder's own: git runs what is in it. A relative one is taken from the work tree's top.
  for (const auto& [file, bytes] : watch->settings_) {
    if (!bytes || lower(*bytes).find("hookspath") == std::string::npos) continue;
    const auto settings = parsedSettings(*bytes);
    if (!settings) continue;
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string top = folder.ends_with("/.git") ? folder.substr(0, folder.size() - 5)
                            : folder == ".git"      ? std::string()
                                                    : folder;
    for (const auto& [key, value] : *settings) {
      if (lower(key) != "core.hookspath" || value.empty() || value.front() == '~') continue;
      // Git takes the path as written, so one that leaves the workspace and comes back (../ws)
      // names a folder in it.
      std::string full = (std::filesystem::path(workspace) / top / value).lexically_normal().native();
      if (full.size() > 1 && full.back() == '/') full.pop_back();
      if (auto named = resolvedText(workspace, top, full)) {
        watch->hookFolders_.push_back(named->empty() ? workspace : joined(workspace, *named));
      }
    }
  }

  std::vector<std::string> controls;
  for (const auto& relative : watch->folders_) {
    controls.push_back(joined(relative, "hooks"));
    controls.push_back(joined(relative, "info"));
  }
  // One that is the workspace or holds a work tree is where ordinary work happens: watched for
  // hooks only, and not held by the view.
  std::vector<std::string> named;
  named.swap(watch->hookFolders_);
  std::vector<std::string> shared;
  for (const auto& hooks : named) {
    if (!kernel::isInside(hooks, workspace)) {
      watch->hookFolders_.push_back(hooks);
      continue;
    }
    const std::string relative =
        hooks == workspace ? std::string() : workspace == "/" ? hooks.substr(1) : hooks.substr(workspace.size() + 1);
    const auto real = kernel::realPath(hooks);
    struct stat tree {};
    if (real && kernel::isInside(*real, workspace) &&
        (*real == workspace || ::lstat((*real + "/.git").c_str(), &tree) == 0)) {
      shared.push_back(relative);
    } else {
      watch->hookFolders_.push_back(hooks);
      if (!relative.empty()) controls.push_back(relative);
    }
  }
  watch->controls_ = ControlWatch::take(root, workspace, controls, shared);

  // While a command may still change them, every command is judged against what the first one
  // found.
  std::lock_guard lock(baselineMutex);
  for (auto& [file, bytes] : watch->settings_) {
    Baseline& baseline = baselines[baselineKey(workspace, file)];
    if (baseline.holders++ == 0) {
      baseline.bytes = bytes;
    } else {
      bytes = baseline.bytes;
    }
  }
  return watch;
}

RepositoryWatch::~RepositoryWatch() {
  if (checked_) return;
  std::lock_guard lock(baselineMutex);
  for (const auto& [file, bytes] : settings_) {
    auto it = baselines.find(baselineKey(workspace_, file));
    if (it != baselines.end() && --it->second.holders <= 0) baselines.erase(it);
  }
}

std::optional<std::string> RepositoryWatch::unrestoredIn(const std::string& workspace) {
  std::lock_guard lock(baselineMutex);
  auto it = unrestored.find(workspace);
  if (it == unrestored.end()) return std::nullopt;
  return it->second.line;
}

RepositoryWatch::Outcome RepositoryWatch::check() {
  std::lock_guard checking(checkMutex);
  Outcome outcome;
  const int root = root_.get();
  auto say = [&](const std::string& line) { outcome.lines.push_back(line); };
  std::string stuck;
  auto cannot = [&](const std::string& line) {
    outcome.lines.push_back(line);
    outcome.unrestored.push_back(line);
    if (outcome.restored) stuck = line;
    outcome.restored = false;
  };
  auto shown = [&](const std::string& relative) { return joined(workspace_, relative); };
  if (controls_) {
    for (const auto& [line, undone] : controls_->check().lines) {
      if (undone) {
        say(line);
      } else {
        cannot(line);
      }
    }
  }

  // Repositories as they stand now. A .git the command made or replaced leads only where git
  // would go from it, and only into the workspace; anything else of the kind is set aside.
  std::deque<std::pair<std::string, int>> queue;
  WorkspaceSearch search = searchWorkspace(root, workspace_, skipped_);
  for (const auto& [relative, why] : search.unsearched) {
    cannot((relative.empty() ? workspace_ : shown(relative)) + " changed and could not be searched for repositories (" +
           why + "): " + kUncheckedFolderAdvice);
  }
  for (const auto& [relative, entry] : search.dotGits) {
    auto before = dotGits_.find(relative);
    const bool made = before == dotGits_.end() || before->second.type != entry.type ||
                      before->second.inode != entry.inode;
    const std::string base = relative.size() > 4 ? relative.substr(0, relative.size() - 5) : std::string();
    UniqueFd folder = openBeneath(root, base);
    if (!folder.valid()) continue;
    if (entry.type == S_IFDIR) {
      queue.emplace_back(relative, 0);
      continue;
    }
    std::optional<std::string> named;
    if (entry.type == S_IFREG) {
      FileState file = fileIn(folder.get(), ".git");
      if (file.bytes && file.bytes->starts_with("gitdir: ")) named = resolvedText(workspace_, base, file.bytes->substr(8));
      if (named && !openBeneath(root, *named).valid()) named.reset();
    }
    if (named) {
      queue.emplace_back(*named, 0);
    } else if (made) {
      if (auto aside = setAside(folder.get(), ".git")) {
        say("The command made " + shown(relative) + ", which leads git out of the workspace's repositories; it was "
            "set aside as " + shown(joined(base, *aside)) + ".");
      } else {
        cannot("The command made " + shown(relative) + ", which leads git out of the workspace's repositories, and "
               "it could not be set aside (" + std::strerror(errno) + "): remove it before running git there.");
      }
    }
  }

  std::set<std::string> folders;
  while (!queue.empty()) {
    auto [relative, depth] = queue.front();
    queue.pop_front();
    if (relative.empty() || folders.count(relative) != 0) continue;
    UniqueFd folder = openBeneath(root, relative);
    if (!folder.valid()) continue;
    folders.insert(relative);
    const bool made = folders_.count(relative) == 0;

    // The common folder it names: followed as git would, and judged like any other; a pointer
    // the command made that leads nowhere in the workspace, or in a git folder it did not make,
    // is set aside.
    const std::string pointer = joined(relative, "commondir");
    FileState common = fileIn(folder.get(), "commondir");
    auto was = pointers_.find(pointer);
    const bool pointerChanged = common.present && (was == pointers_.end() || was->second != common.bytes);
    std::optional<std::string> named =
        common.bytes ? resolvedText(workspace_, relative, *common.bytes) : std::nullopt;
    if (named && !openBeneath(root, *named).valid()) named.reset();
    // A git folder that was there at launch keeps its common folder: git worktree add writes a
    // pointer only in the new worktree's own folder.
    if (named && !(pointerChanged && !made)) {
      queue.emplace_back(*named, depth + 1);
    } else if (pointerChanged) {
      if (auto aside = setAside(folder.get(), "commondir")) {
        say("The command made " + shown(pointer) + ", which git reads to decide what to run; it was set aside as " +
            shown(joined(relative, *aside)) + ".");
      } else {
        cannot("The command made " + shown(pointer) + ", which git reads to decide what to run, and it could not be "
               "set aside (" + std::strerror(errno) + "): remove it before running git there.");
      }
    }
    if (UniqueFd worktrees = openBeneath(folder.get(), "worktrees"); worktrees.valid()) {
      for (const auto& [name, type] : entriesOf(worktrees.get())) queue.emplace_back(relative + "/worktrees/" + name, depth + 1);
    }
    if (UniqueFd modules = openBeneath(folder.get(), "modules"); modules.valid()) {
      std::deque<std::pair<std::string, int>> below{{relative + "/modules", 0}};
      while (!below.empty()) {
        auto [at, level] = below.front();
        below.pop_front();
        UniqueFd here = openBeneath(root, at);
        if (!here.valid()) continue;
        for (const auto& [name, type] : entriesOf(here.get())) {
          if (!isFolderEntry(here.get(), name)) continue;
          UniqueFd child = openBeneath(here.get(), name);
          struct stat info {};
          if (child.valid() && ::fstatat(child.get(), "HEAD", &info, AT_SYMLINK_NOFOLLOW) == 0) {
            queue.emplace_back(at + "/" + name, depth + 1);
          } else {
            below.emplace_back(at + "/" + name, level + 1);
          }
        }
      }
    }

    // A repository the command made keeps git's sample hooks only; a hook that would run is set
    // aside with its folder.
    if (made) {
      struct stat info {};
      if (::fstatat(folder.get(), "hooks", &info, AT_SYMLINK_NOFOLLOW) == 0) {
        bool runs = !S_ISDIR(info.st_mode);
        if (!runs) {
          UniqueFd hooks = openBeneath(folder.get(), "hooks");
          for (const auto& [name, type] : hooks.valid() ? entriesOf(hooks.get()) : decltype(entriesOf(0)){}) {
            if (!name.ends_with(".sample")) runs = true;
          }
        }
        if (runs) {
          const std::string place = joined(relative, "hooks");
          if (auto aside = setAside(folder.get(), "hooks")) {
            say("The command made " + shown(place) + ", which git reads to decide what to run; it was set aside as " +
                shown(joined(relative, *aside)) + ".");
          } else {
            cannot("The command made " + shown(place) + ", which git reads to decide what to run, and it could not "
                   "be set aside (" + std::strerror(errno) + "): remove it before running git there.");
          }
        }
      }
    }

    // Settings: only changes to settings that run nothing are kept.
    for (const char* name : kSettingsFiles) {
      const std::string file = joined(relative, name);
      auto recorded = settings_.find(file);
      std::optional<std::string> before;
      if (recorded != settings_.end()) {
        before = recorded->second;
      } else {
        // Found only now: no command's baseline holds it, so it was absent or is the command's.
        std::lock_guard lock(baselineMutex);
        auto it = baselines.find(baselineKey(workspace_, file));
        if (it != baselines.end()) before = it->second.bytes;
      }
      FileState now = fileIn(folder.get(), name);
      if (!now.present && !before) continue;
      if (now.bytes && before && *now.bytes == *before) continue;
      std::optional<Settings> was = before ? parsedSettings(*before) : Settings{};
      std::optional<Settings> is = now.bytes ? parsedSettings(*now.bytes) : (now.present ? std::nullopt : std::optional<Settings>(Settings{}));
      std::set<std::string> kept, undone;
      std::map<std::string, std::vector<std::string>> afterKeys;
      if (!is) {
        undone.insert(now.bytes ? "what git cannot read" : "a file git cannot read");
      } else if (before && !now.present) {
        undone.insert("the file's removal");
      } else {
        const auto beforeKeys = byKey(was.value_or(Settings{}));
        afterKeys = byKey(*is);
        std::set<std::string> keys;
        for (const auto& [key, values] : beforeKeys) keys.insert(key);
        for (const auto& [key, values] : afterKeys) keys.insert(key);
        for (const auto& key : keys) {
          auto b = beforeKeys.find(key);
          auto a = afterKeys.find(key);
          const auto none = std::vector<std::string>{};
          const auto& bv = b == beforeKeys.end() ? none : b->second;
          const auto& av = a == afterKeys.end() ? none : a->second;
          if (bv == av) continue;
          bool harmless = settingRunsNothing(key, std::nullopt);
          for (const auto& value : av) harmless = harmless && settingRunsNothing(key, value);
          // The work tree git checks files out into stays in the workspace: elsewhere, the user's
          // next checkout would write there (a start-up file in the home).
          if (lower(key) == "core.worktree") {
            for (const auto& value : av) harmless = harmless && resolvedText(workspace_, relative, value).has_value();
          }
          (harmless ? kept : undone).insert(key);
        }
      }
      std::optional<std::string> trusted = now.bytes;
      if (!undone.empty()) {
        std::optional<std::string> target =
            kept.empty() ? before.value_or("") : withSettings(before.value_or(""), kept, afterKeys);
        if (!target) {
          target = before.value_or("");
          undone.insert(kept.begin(), kept.end());
          kept.clear();
        }
        trusted = !before && kept.empty() ? std::nullopt : target;
        const std::string place = shown(file);
        std::string line = "The command changed " + place + " in ways git would act on later (" + listed(undone) +
                           "): undone";
        std::optional<std::string> aside = now.present ? setAside(folder.get(), name) : std::nullopt;
        bool written = false;
        if (aside || !now.present) {
          if (!before && kept.empty()) {
            written = true;  // it was not there
          } else {
            UniqueFd out(::openat(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            written = out.valid() && writeWhole(out.get(), *target);
          }
        } else {
          // The folder takes no new file (its mode): the file is written where it stands, made
          // writable again when the command took that from its owner.
          UniqueFd out(::openat(folder.get(), name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
          if (!out.valid() && errno == EACCES) {
            UniqueFd file(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_uid == ::geteuid() && ::fchmod(file.get(), (info.st_mode | S_IWUSR) & 07777) == 0) {
              const std::string same = "/proc/self/fd/" + std::to_string(file.get());
              out.reset(::open(same.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            }
          }
          written = out.valid() && writeWhole(out.get(), *target);
          if (written) line += ", written where it stands (the folder takes no new file, so the command's version "
                               "is not kept)";
        }
        if (!written) {
          const std::string why = std::strerror(errno);
          cannot("The command changed " + place + " in ways git would act on later (" +
                                    listed(undone) + ") and it could not be undone (" + why +
                                    "): git there would run what it names. Restore the file (and the folder's mode) "
                                    "before running git there.");
          continue;
        }
        line += aside ? ", the command's version kept as " + shown(joined(relative, *aside)) : std::string();
        line += ". Only a command approved at the destructive level may set them.";
        if (!kept.empty()) line += " Kept: " + listed(kept) + ".";
        say(line);
        for (const auto& key : undone) outcome.settingsUndone.push_back(key + " in " + place);
      }
      std::lock_guard lock(baselineMutex);
      auto it = baselines.find(baselineKey(workspace_, file));
      if (it != baselines.end()) it->second.bytes = trusted;
    }
  }

  std::lock_guard lock(baselineMutex);
  std::vector<std::string> release;
  for (const auto& [file, bytes] : settings_) release.push_back(baselineKey(workspace_, file));
  auto earlier = unrestored.find(workspace_);
  if (outcome.restored && earlier != unrestored.end()) {
    release.insert(release.end(), earlier->second.held.begin(), earlier->second.held.end());
    unrestored.erase(earlier);
  } else if (!outcome.restored) {
    // The baselines stay held: the next command there is judged against what was trusted.
    Unrestored& entry = unrestored[workspace_];
    entry.line = stuck;
    entry.held.insert(entry.held.end(), release.begin(), release.end());
    release.clear();
  }
  for (const auto& key : release) {
    auto it = baselines.find(key);
    if (it != baselines.end() && --it->second.holders <= 0) baselines.erase(it);
  }
  checked_ = true;
  return outcome;
}

}  // namespace velta
