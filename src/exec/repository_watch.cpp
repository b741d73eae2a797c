#include "exec/repository_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <memory>
#include <mutex>
#include <system_error>

#include "exec/git_settings_file.h"
#include "exec/made_outside.h"
#include "safety/programs/git_settings.h"
#include "safety/programs/other_repositories.h"
#include "exec/kernel/path_text.h"
#include "exec/workspace_walk.h"
#include "platform/beneath.h"
#include "platform/descriptor_io.h"
#include "platform/text.h"

namespace velta {

namespace {

constexpr const char* kSettingsFiles[] = {"config", "config.worktree"};
// What a sequencer does next, kept in the git folder between the user's steps.
constexpr const char* kTodoFiles[] = {"rebase-merge/git-rebase-todo", "sequencer/todo"};
// The tool whose repository folder `marker` ("a/.hg") is, or whose name it is ("Darcs").
const OtherRepositoryTool& otherToolOf(const std::string& marker) {
  for (const OtherRepositoryTool& tool : otherRepositoryTools()) {
    if (marker == tool.folder || marker.ends_with("/" + std::string(tool.folder)) || marker == tool.name) return tool;
  }
  return otherRepositoryTools().front();
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A file as it stands in `folder`: absent, its bytes, or unreadable (a link, a folder, no
// permission): errno then.
// Which entry of a folder a name led to, none when nothing stood there. Held open where it is
// compared later: a freed number may name a new file.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::shared_ptr<UniqueFd> held;
  bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};

Identity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino, nullptr}; }
Identity heldIdentity(UniqueFd fd) {
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, std::make_shared<UniqueFd>(std::move(fd))};
}

// Where the link `name` in `folder` leads, as written; none when it is no link.
std::optional<std::string> linkTarget(int folder, const char* name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
  if (n < 0 || size_t(n) >= target.size()) return std::nullopt;
  target.resize(size_t(n));
  return target;
}

struct FileState {
  bool present = false;
  std::optional<std::string> bytes;
  int error = 0;
  Identity identity;
  std::optional<std::string> lead;  // where a link in the file's place leads
};

FileState fileIn(int folder, const char* name) {
  FileState state;
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    state.present = errno != ENOENT;
    state.error = errno;
    if (state.present) {
      state.identity = heldIdentity(UniqueFd(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)));
      state.lead = linkTarget(folder, name);
    }
    errno = state.error;
    return state;
  }
  state.present = true;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    state.error = EISDIR;
    state.identity = heldIdentity(std::move(fd));
    return state;
  }
  state.bytes = readToEnd(fd.get());
  if (!state.bytes) state.error = errno;
  state.identity = heldIdentity(std::move(fd));
  return state;
}


// The files a Mercurial settings file pulls in, as written ("%include <path>").
std::vector<std::string> mercurialIncludes(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::string_view line : splitLines(bytes)) {
    if (!line.starts_with("%include")) continue;
    line.remove_prefix(8);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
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
    path = joinedPath(base, text);
  }
  return kernel::lexicallyBeneath(path);
}

bool isFolderEntry(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

using Values = std::map<std::string, std::vector<std::optional<std::string>>>;

Values byKey(const std::vector<gitsettings::Entry>& entries) {
  Values out;
  for (const auto& entry : entries) out[entry.key].push_back(entry.value);
  return out;
}

// The settings every command of one workspace is judged against while any of them may still
// change them in place (no view stages them): what they were before the first, then what the
// checks kept.
std::mutex baselineMutex;
struct Baseline {
  std::optional<std::string> bytes;
  int holders = 0;
};
std::map<std::string, Baseline> baselines;  // Guarded by baselineMutex.
// A workspace where a check could not undo something: what it says, and the baselines held for
// the next check there, which tries again against what was trusted.
struct Unrestored {
  std::string line;
  std::vector<std::string> held;
};
std::map<std::string, Unrestored> unrestored;  // by workspace; guarded by baselineMutex
std::mutex checkMutex;                         // one check at a time

std::string baselineKey(const std::string& workspace, const std::string& file) { return workspace + '\0' + file; }

// Writes `bytes` as a new file beside `name` under a free set-aside name, readable by its owner
// only; the new name, or nothing (errno says why).
std::optional<std::string> keepBeside(int folder, const std::string& name, const std::string& bytes) {
  return underAsideName(name, [&](const std::string& aside) {
    UniqueFd out(::openat(folder, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return errno;
    if (writeWhole(out.get(), bytes)) return 0;
    const int error = errno;
    ::unlinkat(folder, aside.c_str(), 0);
    return error;
  });
}

// A new file beside `name` in `folder` holding `bytes`, in the mode given or the old file's and
// with its owner, under a free set-aside name, so that what it is swapped with rests there in one
// step: its name and descriptor; nothing when none could be made (errno says why).
struct Written {
  std::string name;
  UniqueFd file;
};
std::optional<Written> writtenBeside(int folder, const std::string& name, const std::string& bytes,
                                     std::optional<mode_t> given) {
  struct stat old {};
  const bool present = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const mode_t mode = given ? *given : present && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644;
  auto fill = [&](int fd) {
    bool done = writeWhole(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (done && present && S_ISREG(old.st_mode) && ::geteuid() == 0) done = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    return done;
  };
  // Written before it has a name where the file system allows: a process killed meanwhile
  // leaves nothing in the folder.
  UniqueFd out(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.valid()) {
    if (!fill(out.get())) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(out.get());
    std::optional<std::string> made = underAsideName(name, [&](const std::string& candidate) {
      return ::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (made) return Written{std::move(*made), std::move(out)};
  }
  // Else (no such file system, no /proc) made under its name and written there.
  std::optional<std::string> made = underAsideName(name, [&](const std::string& candidate) {
    out.reset(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return out.valid() ? 0 : errno;
  });
  if (!made) return std::nullopt;
  if (fill(out.get())) return Written{std::move(*made), std::move(out)};
  const int error = errno;
  ::unlinkat(folder, made->c_str(), 0);
  errno = error;
  return std::nullopt;
}

// Writes `bytes` into the file `name` in `folder` where it stands, for a folder that takes no new
// file (its mode), made writable again when the command took that from its owner. Whether it was.
bool writeInPlace(int folder, const std::string& name, const std::string& bytes) {
  struct stat old {};
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return false;
  UniqueFd out(::openat(folder, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!out.valid() && errno == EACCES) {
    UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::fchmod(file.get(), (info.st_mode | S_IWUSR) & 07777) == 0) {
      const std::string same = "/proc/self/fd/" + std::to_string(file.get());
      out.reset(::open(same.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    }
  }
  return out.valid() && writeWhole(out.get(), bytes);
}

// Puts `bytes` in `name`'s place in `folder` (none: leaves it empty) in one step, whatever stood
// there moved to a free set-aside name, never overwritten: a job of the command may have written
// it since it was read. What stood there (its new name and which entry it was; none when the
// place was empty) and which file was put there; nothing when it could not be done (errno says
// why). Where the folder takes no new file, the file is written where it stands (writeInPlace)
// and nothing is displaced.
struct Displaced {
  std::optional<std::string> aside;
  Identity identity, placed;
};
std::optional<Displaced> displace(int folder, const std::string& name, const std::optional<std::string>& bytes,
                                  std::optional<mode_t> given) {
  auto moveAside = [&](const std::string& from) -> std::optional<Displaced> {
    auto aside = setAside(folder, name, from);
    if (!aside) return std::nullopt;
    Displaced out{aside};
    struct stat info {};
    if (::fstatat(folder, aside->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) out.identity = identityOf(info);
    return out;
  };
  if (!bytes) {
    if (auto moved = moveAside(name)) return moved;
    if (errno == ENOENT) return Displaced{};
    return std::nullopt;
  }
  // A file system that swaps no names: what stands there is moved aside first, and the new file
  // linked in, which fails where a job put a version there meanwhile: that one is moved aside in
  // turn and is the one judged next.
  auto linkIn = [&](const char* temporary) -> std::optional<Displaced> {
    for (int again = 0; again < 100; ++again) {
      std::optional<Displaced> moved = moveAside(name);
      if (!moved && errno != ENOENT) return std::nullopt;
      if (!moved) moved = Displaced{};
      if (::linkat(folder, temporary, folder, name.c_str(), 0) == 0) {
        ::unlinkat(folder, temporary, 0);
        return moved;
      }
      // Nor links: renamed, as such a file system allows.
      if (errno == EPERM || errno == EOPNOTSUPP) {
        return ::renameat(folder, temporary, folder, name.c_str()) == 0 ? moved : std::nullopt;
      }
      if (errno != EEXIST) return std::nullopt;
    }
    errno = EBUSY;
    return std::nullopt;
  };
  if (std::optional<Written> written = writtenBeside(folder, name, *bytes, given)) {
    const char* temporary = written->name.c_str();
    std::optional<Displaced> result;
    bool done = true;
    bool swapped = false;  // the set-aside name holds what stood there
    for (int tries = 0; done && !result && tries < 100; ++tries) {
      if (::renameat2(folder, temporary, folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        result = Displaced{};
      } else if (errno == EEXIST && ::renameat2(folder, temporary, folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        swapped = true;
        takeExecuteBits(folder, written->name);
        result = Displaced{written->name};
        struct stat info {};
        if (::fstatat(folder, temporary, &info, AT_SYMLINK_NOFOLLOW) == 0) result->identity = identityOf(info);
      } else if (errno == EINVAL) {
        result = linkIn(temporary);
        done = result.has_value();
      } else if (errno != ENOENT) {
        done = false;  // ENOENT: emptied between the two tries
      }
    }
    if (done && result) {
      result->placed = heldIdentity(std::move(written->file));
      return result;
    }
    const int error = errno;
    if (!swapped) ::unlinkat(folder, temporary, 0);
    errno = error;
    return std::nullopt;
  }
  if (errno != EACCES || !writeInPlace(folder, name, *bytes)) return std::nullopt;
  Displaced out;
  out.placed = heldIdentity(UniqueFd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
  out.identity = out.placed;
  return out;
}

// What a version of a file calls for: to stay, or the place to hold `target` (none: nothing).
struct Verdict {
  bool act = false;
  std::optional<std::string> target;
};
struct Settled {
  bool done = true;  // errno says why not
  FileState judged;  // the version judged last
  std::optional<std::string> aside;  // where it rests, when it was moved beside the place
  bool acted = false;  // the place holds what the verdict on it said
};
// Judges the file at `name` (read as `now`) and puts in its place what `verdict` says, until
// what that displaced is the version judged: a version a job of the command wrote meanwhile is
// judged in turn, each kept beside the place, so nothing the command wrote is lost or stays
// unjudged. A later version that may stay is put back whole.
Settled settle(int folder, const std::string& name, FileState now, std::optional<mode_t> mode,
               const std::function<Verdict(const FileState&)>& verdict) {
  Settled out{true, std::move(now)};
  Identity standing = out.judged.identity;  // what the place held when last seen
  std::optional<std::string> standingBytes;  // what this put there, once it has
  bool judgedStands = true;
  // A job may write faster than a loaded machine judges: a few hundred of its versions are
  // followed to the last before the place is said to be out of reach.
  for (int round = 0; round < 256; ++round) {
    Verdict said = verdict(out.judged);
    if (!said.act) {
      // Only a file or nothing goes back; anything else stays beside the place.
      if (judgedStands || (out.judged.present && !out.judged.bytes)) return out;
      said.target = out.judged.bytes;
    }
    std::optional<Displaced> displaced = displace(folder, name, said.target, mode);
    if (!displaced) {
      out.done = false;
      return out;
    }
    out.acted = said.act;
    // The same file, unless something wrote into it since (an append where it stands).
    FileState moved = displaced->aside ? fileIn(folder, displaced->aside->c_str()) : FileState{};
    const std::optional<std::string>& expected = judgedStands ? out.judged.bytes : standingBytes;
    const bool same = displaced->identity == standing && (!displaced->aside || moved.bytes == expected);
    standingBytes = said.target;
    if (same) {
      if (judgedStands) {
        out.aside = displaced->aside;
      } else {
        // What went is what the last round put there.
        if (displaced->aside) ::unlinkat(folder, displaced->aside->c_str(), 0);
        if (!said.act && out.aside) {
          ::unlinkat(folder, out.aside->c_str(), 0);
          out.aside.reset();
        }
      }
      return out;
    }
    out.judged = std::move(moved);
    out.aside = displaced->aside;
    standing = displaced->placed;
    judgedStands = false;
  }
  out.done = false;
  errno = EBUSY;
  return out;
}

std::string listed(const std::set<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ", ") + key;
  return out;
}

// What a change of one settings file comes to: the keys whose change runs nothing, the others,
// and every key's values as the file now holds them.
struct Judged {
  std::set<std::string> kept, undone;
  Values after;
};

// `now` (nothing: absent; unreadable: `unreadable`) against `before`. `ownTree` says whether a
// work tree git would take from the file (as the workspace path it names) is the repository's
// own.
Judged judged(const std::optional<std::string>& before, const std::optional<std::string>& now, bool unreadable,
              const std::function<bool(const std::string&)>& ownTree) {
  Judged out;
  const auto was = before ? gitsettings::parse(*before) : std::optional<std::vector<gitsettings::Entry>>({});
  const auto is = now ? gitsettings::parse(*now) : std::optional<std::vector<gitsettings::Entry>>({});
  if (unreadable || !is) {
    out.undone.insert(now ? "what git cannot read" : "a file git cannot read");
    return out;
  }
  if (before && !now) {
    out.undone.insert("the file's removal");
    return out;
  }
  const Values beforeKeys = byKey(was.value_or(std::vector<gitsettings::Entry>{}));
  out.after = byKey(*is);
  std::set<std::string> keys;
  for (const auto& [key, values] : beforeKeys) keys.insert(key);
  for (const auto& [key, values] : out.after) keys.insert(key);
  const std::vector<std::optional<std::string>> none;
  for (const auto& key : keys) {
    auto b = beforeKeys.find(key);
    auto a = out.after.find(key);
    const auto& bv = b == beforeKeys.end() ? none : b->second;
    const auto& av = a == out.after.end() ? none : a->second;
    if (bv == av) continue;
    bool harmless = settingRunsNothing(key, std::nullopt);
    // A key given alone is git's true.
    for (const auto& value : av) harmless = harmless && settingRunsNothing(key, value.value_or("true"));
    // The work tree git checks files out into is the repository's own: elsewhere the user's next
    // checkout would write there (a start-up file in the home, the repository's own hooks).
    if (key == "core.worktree") {
      for (const auto& value : av) harmless = harmless && value && ownTree(*value);
    }
    (harmless ? out.kept : out.undone).insert(key);
  }
  return out;
}

// A sequencer's list of what to do next: a line that runs a command (exec, x) would run at the
// user's `git rebase --continue`, outside any limit.
bool runsCommand(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  const size_t end = line.find_first_of(" \t", at);
  const std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return word == "exec" || word == "x";
}

// What of the user's environment says where their repositories and settings are.
constexpr std::string_view kFindingVariables[] = {"HOME",           "GIT_DIR",           "GIT_CONFIG_GLOBAL",
                                                  "XDG_CONFIG_HOME", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM"};

// The settings files the user's git reads in every repository, as the environment names them.
std::vector<std::string> userSettingsFiles(const std::map<std::string, std::string>& environment) {
  auto value = [&](const char* name) {
    auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
  };
  std::vector<std::string> files;
  const std::string home = value("HOME");
  if (const std::string global = value("GIT_CONFIG_GLOBAL"); !global.empty()) {
    files.push_back(global);
  } else {
    const std::string xdg = value("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
      files.push_back(xdg + "/git/config");
    } else if (!home.empty()) {
      files.push_back(home + "/.config/git/config");
    }
    if (!home.empty()) files.push_back(home + "/.gitconfig");
  }
  const std::string no = lower(value("GIT_CONFIG_NOSYSTEM"));
  if (no.empty() || no == "0" || no == "false" || no == "no" || no == "off") {
    const std::string system = value("GIT_CONFIG_SYSTEM");
    files.push_back(system.empty() ? "/etc/gitconfig" : system);
  }
  std::erase_if(files, [](const std::string& file) { return file.empty() || file.front() != '/'; });
  return files;
}

std::optional<std::string> readWhole(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return readToEnd(fd.get());
}

// "~/x" from the home; anything else as written when absolute.
std::optional<std::string> userPath(const std::string& value, const std::string& home) {
  std::string path;
  if (value.starts_with("~/") && !home.empty()) {
    path = home + value.substr(1);
  } else if (!value.empty() && value.front() == '/') {
    path = value;
  } else {
    return std::nullopt;
  }
  path = std::filesystem::path(path).lexically_normal().native();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `path` relative to `workspace` when it lies in it ("": the workspace itself).
std::optional<std::string> relativeTo(const std::string& path, const std::string& workspace) {
  if (!kernel::isInside(path, workspace)) return std::nullopt;
  if (path == workspace) return std::string();
  return workspace == "/" ? path.substr(1) : path.substr(workspace.size() + 1);
}

// The folder and name of a file's relative path.
std::pair<std::string, std::string> split(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  if (slash == std::string::npos) return {std::string(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parsedSettings(const std::string& bytes) {
  auto entries = gitsettings::parse(bytes);
  if (!entries) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> settings;
  // A key given alone lists with no value, as git lists it.
  for (auto& entry : *entries) settings.emplace_back(std::move(entry.key), entry.value.value_or(""));
  return settings;
}

std::shared_ptr<RepositoryWatch> RepositoryWatch::take(const std::string& workspace,
                                                       const std::vector<std::string>& programFolders,
                                                       const std::vector<std::string>& environment) {
  std::shared_ptr<RepositoryWatch> watch = found(workspace, programFolders, environment);
  if (watch) watch->hold();
  return watch;
}

std::shared_ptr<RepositoryWatch> RepositoryWatch::found(const std::string& workspace,
                                                        const std::vector<std::string>& programFolders,
                                                        const std::vector<std::string>& environment) {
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
  std::map<std::string, std::string> variables;
  for (const std::string& entry : environment) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string name = entry.substr(0, equals);
    if (std::find(std::begin(kFindingVariables), std::end(kFindingVariables), name) == std::end(kFindingVariables)) continue;
    if (variables.emplace(std::move(name), entry.substr(equals + 1)).second) watch->environment_.push_back(entry);
  }
  const std::string homeText = variables.count("HOME") ? variables["HOME"] : std::string();
  const std::string home = homeText.empty() ? homeText : kernel::realPath(homeText).value_or(homeText);

  WorkspaceSearch search = searchWorkspace(root, workspace, watch->skipped_);
  watch->dotGits_ = search.dotGits;
  watch->dotHgs_ = search.dotHgs;
  // What other version control systems read in their folders, and in the workspace what that
  // pulls in: where a link in its place leads, and what Mercurial's settings %include, to git's
  // own depth of includes.
  struct Read {
    std::string file;
    int depth;
    std::string_view tool;
    bool includes;  // settings that may %include more (the tool's `including`)
  };
  std::deque<Read> toolFiles;
  for (const auto& [relative, entry] : search.dotHgs) {
    if (entry.type != S_IFDIR) continue;
    const OtherRepositoryTool& tool = otherToolOf(relative);
    for (std::string_view name : tool.files) {
      const bool including = std::find(tool.including.begin(), tool.including.end(), name) != tool.including.end();
      toolFiles.push_back({joinedPath(relative, std::string(name)), 0, tool.name, including});
      // A link in place of the folder a file lies in ("prefs"): where it led at launch.
      const auto [at, file] = split(joinedPath(relative, std::string(name)));
      if (at == relative) continue;
      const auto [marker, below] = split(at);
      if (UniqueFd folder = openBeneath(root, marker); folder.valid()) {
        if (auto lead = linkTarget(folder.get(), below.c_str())) {
          watch->otherSettings_[at] = std::nullopt;
          watch->otherLinks_[at] = *lead;
          if (auto named = resolvedText(workspace, marker, *lead)) {
            toolFiles.push_back({joinedPath(*named, file), 1, tool.name, including});
          }
        }
      }
    }
  }
  while (!toolFiles.empty()) {
    auto [file, depth, tool, includes] = toolFiles.front();
    toolFiles.pop_front();
    if (watch->otherSettings_.count(file) != 0 || depth > 10) continue;
    const auto [at, name] = split(file);
    // Pulled in, it is judged also where it is missing now: made, it would be read.
    if (depth > 0) watch->otherPulled_[file] = std::string(tool);
    UniqueFd folder = openBeneath(root, at);
    if (!folder.valid()) continue;
    FileState state = fileIn(folder.get(), name.c_str());
    if (!state.present) continue;
    watch->otherSettings_[file] = state.bytes;
    if (state.bytes) {
      watch->otherToolFiles_.push_back(joinedPath(workspace, file));
      if (!includes) continue;
      for (const std::string& included : mercurialIncludes(*state.bytes)) {
        if (auto named = resolvedText(workspace, at, included)) toolFiles.push_back({*named, depth + 1, tool, true});
      }
    } else if (auto lead = linkTarget(folder.get(), name.c_str())) {
      watch->otherLinks_[file] = *lead;
      if (auto named = resolvedText(workspace, at, *lead)) toolFiles.push_back({*named, depth + 1, tool, includes});
    }
  }

  // The git folders: each .git folder, what each .git file names, each folder git takes for one
  // by what is in it, the one the user's environment names, and from each the common folder, its
  // worktrees' and its submodules' folders.
  std::deque<std::pair<std::string, int>> queue;
  for (const auto& [relative, entry] : watch->dotGits_) {
    if (entry.type == S_IFDIR) {
      queue.emplace_back(relative, 0);
    } else if (entry.type == S_IFREG) {
      watch->dotGitFiles_.push_back(joinedPath(workspace, relative));
      const std::string base = relative.size() > 4 ? relative.substr(0, relative.size() - 5) : std::string();
      UniqueFd folder = openBeneath(root, base);
      FileState file = folder.valid() ? fileIn(folder.get(), ".git") : FileState{};
      if (file.bytes && file.bytes->starts_with("gitdir: ")) {
        if (auto named = resolvedText(workspace, base, file.bytes->substr(8))) queue.emplace_back(*named, 0);
      }
    }
  }
  for (const auto& [relative, entry] : search.repositories) queue.emplace_back(relative, 0);
  if (auto named = variables.find("GIT_DIR"); named != variables.end() && !named->second.empty() &&
                                              named->second.front() == '/') {
    if (auto real = kernel::realPath(named->second)) {
      if (auto relative = relativeTo(*real, workspace); relative && !relative->empty()) {
        watch->namedGitDir_ = *relative;
        queue.emplace_back(*relative, 0);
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
      watch->settings_[joinedPath(relative, name)] = file.bytes;
    }
    for (const char* todo : kTodoFiles) {
      const auto [below, name] = split(todo);
      UniqueFd at = openBeneath(folder.get(), below);
      watch->todos_[joinedPath(relative, todo)] = at.valid() ? fileIn(at.get(), name.c_str()).bytes : std::nullopt;
    }
    FileState common = fileIn(folder.get(), "commondir");
    watch->pointers_[joinedPath(relative, "commondir")] = common.bytes;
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
  for (const auto& relative : watch->folders_) watch->gitFolders_.push_back(joinedPath(workspace, relative));
  for (const auto& [file, bytes] : watch->settings_) {
    struct stat info {};
    const auto [folder, name] = split(file);
    UniqueFd at = openBeneath(root, folder);
    if (at.valid() && ::fstatat(at.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      watch->modes_[file] = info.st_mode & 07777;
    }
  }

  // A hooks folder the settings name in the workspace (a .husky layout) is held like the git
  // folder's own: git runs what is in it. A relative one is taken from the work tree's top.
  for (const auto& [file, bytes] : watch->settings_) {
    if (!bytes) continue;
    const auto settings = gitsettings::parse(*bytes);
    if (!settings) continue;
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string top = folder.ends_with("/.git") ? folder.substr(0, folder.size() - 5)
                            : folder == ".git"      ? std::string()
                                                    : folder;
    for (const auto& [key, value, begin, end] : *settings) {
      if (key != "core.hookspath" || !value || value->empty() || value->front() == '~') continue;
      // Git takes the path as written, so one that leaves the workspace and comes back (../ws)
      // names a folder in it.
      std::string full = (std::filesystem::path(workspace) / top / *value).lexically_normal().native();
      if (full.size() > 1 && full.back() == '/') full.pop_back();
      if (auto named = resolvedText(workspace, top, full)) {
        watch->hookFolders_.push_back(named->empty() ? workspace : joinedPath(workspace, *named));
      }
    }
  }

  // What the settings pull in, and the user's own settings, which git reads in every
  // repository: a file of them in the workspace is judged like a repository's settings; a
  // hooks folder or a template folder they name there is held like a git folder's hooks.
  struct Pending {
    std::string path;
    bool user;
    int depth;
  };
  std::deque<Pending> pending;
  for (const auto& [file, bytes] : watch->settings_) {
    const auto entries = bytes ? gitsettings::parse(*bytes) : std::nullopt;
    if (!entries) continue;
    for (auto& included : gitsettings::includedFiles(*entries, joinedPath(workspace, file), home)) {
      pending.push_back({std::move(included), false, 1});
    }
  }
  for (auto& file : userSettingsFiles(variables)) pending.push_back({std::move(file), true, 0});
  std::set<std::string> seen;
  std::vector<std::string> templates;
  while (!pending.empty()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    // git's own limit of nested includes.
    if (next.depth > 10 || !seen.insert(next.path).second) continue;
    const std::string real = kernel::realPath(next.path).value_or(next.path);
    std::optional<std::string> bytes;
    if (auto relative = relativeTo(real, workspace); relative && !relative->empty()) {
      const auto [folder, name] = split(*relative);
      UniqueFd at = openBeneath(root, folder);
      if (!at.valid()) continue;
      bytes = fileIn(at.get(), name.c_str()).bytes;
      if (watch->settings_.emplace(*relative, bytes).second) watch->included_.insert(*relative);
      struct stat info {};
      if (::fstatat(at.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        watch->modes_[*relative] = info.st_mode & 07777;
      }
    } else {
      bytes = readWhole(real);
    }
    const auto entries = bytes ? gitsettings::parse(*bytes) : std::nullopt;
    if (!entries) continue;
    for (auto& included : gitsettings::includedFiles(*entries, next.path, home)) {
      pending.push_back({std::move(included), next.user, next.depth + 1});
    }
    if (!next.user) continue;
    for (const auto& entry : *entries) {
      if (!entry.value) continue;
      auto path = userPath(*entry.value, home);
      if (!path || !kernel::isInside(*path, workspace)) continue;
      if (entry.key == "core.hookspath") watch->hookFolders_.push_back(*path);
      if (entry.key == "init.templatedir") templates.push_back(*path);
    }
  }

  std::vector<std::string> controls;
  for (const auto& relative : watch->folders_) {
    controls.push_back(joinedPath(relative, "hooks"));
    controls.push_back(joinedPath(relative, "info"));
  }
  // A template folder is copied whole into every repository git makes: its hooks, its settings.
  for (const std::string& folder : templates) {
    const auto real = kernel::realPath(folder);
    const auto relative = real ? relativeTo(*real, workspace) : std::nullopt;
    if (!relative || relative->empty()) continue;
    watch->heldFolders_.push_back(*real);
    controls.push_back(*relative);
    controls.push_back(joinedPath(*relative, "hooks"));
    controls.push_back(joinedPath(*relative, "info"));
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
  return watch;
}

void RepositoryWatch::hold() {
  // While a command may still change them in place, every command is judged against what the
  // first one found.
  std::lock_guard lock(baselineMutex);
  for (auto& [file, bytes] : settings_) {
    Baseline& baseline = baselines[baselineKey(workspace_, file)];
    if (baseline.holders++ == 0) {
      baseline.bytes = bytes;
    } else {
      bytes = baseline.bytes;
    }
  }
  held_ = true;
}

namespace {

// Bytes as hex text: a settings file need not be UTF-8, which JSON text must be.
std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string bytesOf(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex text");
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += char(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return out;
}

nlohmann::json filesOf(const std::map<std::string, std::optional<std::string>>& files) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [file, bytes] : files) out[file] = bytes ? nlohmann::json(hexOf(*bytes)) : nlohmann::json();
  return out;
}

std::map<std::string, std::optional<std::string>> filesFrom(const nlohmann::json& saved) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [file, bytes] : saved.items()) {
    out[file] = bytes.is_null() ? std::nullopt : std::optional(bytesOf(bytes.get<std::string>()));
  }
  return out;
}

nlohmann::json entryState(const ControlWatch::Entry& entry) {
  return {{"mode", entry.mode}, {"inode", entry.inode}, {"size", entry.size}, {"mtime", entry.mtime},
          {"ctime", entry.ctime}, {"bytes", entry.bytes ? nlohmann::json(hexOf(*entry.bytes)) : nlohmann::json()}};
}

ControlWatch::Entry entryFrom(const nlohmann::json& saved) {
  ControlWatch::Entry entry;
  entry.mode = saved.at("mode").get<unsigned>();
  entry.inode = saved.at("inode").get<unsigned long long>();
  entry.size = saved.at("size").get<unsigned long long>();
  entry.mtime = saved.at("mtime").get<long long>();
  entry.ctime = saved.at("ctime").get<long long>();
  if (!saved.at("bytes").is_null()) entry.bytes = bytesOf(saved.at("bytes").get<std::string>());
  return entry;
}

}  // namespace

std::string RepositoryWatch::launchState(bool withHooks) const {
  nlohmann::json state;
  state["environment"] = environment_;
  if (withHooks && controls_) {
    nlohmann::json folders = nlohmann::json::object();
    for (const auto& [relative, folder] : controls_->launched()) {
      nlohmann::json entries = nlohmann::json::object();
      for (const auto& [name, entry] : folder.entries) entries[name] = entryState(entry);
      folders[relative] = {{"present", folder.present},
                           {"shared", folder.shared},
                           {"self", folder.self ? entryState(*folder.self) : nlohmann::json()},
                           {"entries", entries}};
    }
    state["hooks"] = folders;
  }
  state["skipped"] = skipped_;
  state["folders"] = folders_;
  nlohmann::json dotGits = nlohmann::json::object();
  for (const auto& [relative, entry] : dotGits_) dotGits[relative] = {entry.type, entry.inode};
  state["dotGits"] = dotGits;
  state["settings"] = filesOf(settings_);
  state["pointers"] = filesOf(pointers_);
  state["todos"] = filesOf(todos_);
  state["included"] = included_;
  nlohmann::json dotHgs = nlohmann::json::object();
  for (const auto& [relative, entry] : dotHgs_) dotHgs[relative] = {entry.type, entry.inode};
  state["dotHgs"] = dotHgs;
  // Named as when Mercurial was the only other tool: journals written then still read.
  state["mercurial"] = filesOf(otherSettings_);
  state["mercurialLinks"] = otherLinks_;
  state["mercurialPulled"] = otherPulled_;
  return state.dump();
}

void RepositoryWatch::keepPending(bool withHooks) {
  hooksHeld_ = !withHooks;
  if (pending_.empty()) pending_ = journalPendingCheck(workspace_, launchState(withHooks));
}

std::shared_ptr<RepositoryWatch> RepositoryWatch::resume(const std::string& workspace, const std::string& state,
                                                         const std::vector<std::string>& environment) {
  const nlohmann::json saved = nlohmann::json::parse(state, nullptr, false);
  if (saved.is_discarded() || !saved.is_object()) return nullptr;
  try {
    std::vector<std::string> programFolders;
    for (const std::string& relative : saved.at("skipped").get<std::vector<std::string>>()) {
      programFolders.push_back(joinedPath(workspace, relative));
    }
    const auto launched = saved.find("environment");
    std::shared_ptr<RepositoryWatch> watch =
        found(workspace, programFolders,
              launched == saved.end() ? environment : launched->get<std::vector<std::string>>());
    if (!watch) return nullptr;
    if (auto hooks = saved.find("hooks"); hooks != saved.end() && watch->controls_) {
      std::map<std::string, ControlWatch::Folder> folders;
      for (const auto& [relative, folder] : hooks->items()) {
        ControlWatch::Folder& at = folders[relative];
        at.present = folder.at("present").get<bool>();
        at.shared = folder.at("shared").get<bool>();
        if (!folder.at("self").is_null()) at.self = entryFrom(folder.at("self"));
        for (const auto& [name, entry] : folder.at("entries").items()) at.entries[name] = entryFrom(entry);
      }
      watch->controls_->launchedAs(std::move(folders));
    }
    watch->folders_ = saved.at("folders").get<std::set<std::string>>();
    watch->dotGits_.clear();
    for (const auto& [relative, entry] : saved.at("dotGits").items()) {
      watch->dotGits_[relative] = {entry.at(0).get<unsigned>(), entry.at(1).get<unsigned long long>()};
    }
    watch->settings_ = filesFrom(saved.at("settings"));
    watch->pointers_ = filesFrom(saved.at("pointers"));
    watch->todos_ = filesFrom(saved.at("todos"));
    watch->included_ = saved.at("included").get<std::set<std::string>>();
    watch->dotHgs_.clear();
    const nlohmann::json dotHgs = saved.value("dotHgs", nlohmann::json::object());
    for (const auto& [relative, entry] : dotHgs.items()) {
      watch->dotHgs_[relative] = {entry.at(0).get<unsigned>(), entry.at(1).get<unsigned long long>()};
    }
    watch->otherSettings_ = filesFrom(saved.value("mercurial", nlohmann::json::object()));
    watch->otherLinks_ = saved.value("mercurialLinks", std::map<std::string, std::string>());
    // Pulled in by Mercurial alone before Darcs' repositories were judged too: a list then.
    const nlohmann::json pulled = saved.value("mercurialPulled", nlohmann::json::object());
    if (pulled.is_array()) {
      for (const auto& file : pulled) watch->otherPulled_[file.get<std::string>()] = "Mercurial";
    } else {
      watch->otherPulled_ = pulled.get<std::map<std::string, std::string>>();
    }
    std::erase_if(watch->modes_, [&](const auto& mode) { return watch->settings_.count(mode.first) == 0; });
    watch->hold();
    return watch;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<std::pair<std::string, std::string>> RepositoryWatch::stage(const std::string& temporary) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string top = temporary + "/.settings";
  int number = 0;
  for (const auto& [file, launched] : settings_) {
    if (!launched) continue;
    const auto [folder, name] = split(file);
    UniqueFd real = openBeneath(root_.get(), folder);
    struct stat info {};
    if (!real.valid() || ::fstatat(real.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    // As it is now: another command's merge may have kept something since the launch began.
    FileState now = fileIn(real.get(), name.c_str());
    if (!now.bytes) continue;
    // Made for the first file staged: most commands stage none.
    if (number == 0 && ::mkdir(top.c_str(), 0700) != 0 && errno != EEXIST) return out;
    const std::string own = top + "/" + std::to_string(++number);
    if (::mkdir(own.c_str(), 0700) != 0) continue;
    UniqueFd ownFolder(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!ownFolder.valid()) continue;
    UniqueFd copy(::openat(ownFolder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.valid() || !writeWhole(copy.get(), *now.bytes) || ::fchmod(copy.get(), info.st_mode & 0777) != 0) continue;
    // The view binds this link over the real file: git reads the copy through it, and writes
    // the copy, as it writes every settings file, by a lock file beside the link's end.
    const std::string link = own + "/.staged";
    if (::symlink((own + "/" + name).c_str(), link.c_str()) != 0) continue;
    staged_.push_back({file, std::move(ownFolder), *now.bytes});
    out.emplace_back(joinedPath(workspace_, file), link);
  }
  return out;
}

RepositoryWatch::~RepositoryWatch() {
  if (!pending_.empty()) strikePendingCheck(pending_);
  if (checked_ || !held_) return;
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

RepositoryWatch::Outcome RepositoryWatch::check() { return judge(true); }

RepositoryWatch::Outcome RepositoryWatch::checkWhileRunning(bool lineRuns) {
  if (checked_) return {};
  return judge(false, lineRuns);
}

RepositoryWatch::Outcome RepositoryWatch::judge(bool last, bool lineRuns) {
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
  auto shown = [&](const std::string& relative) { return joinedPath(workspace_, relative); };
  if (controls_ && (last || !hooksHeld_)) {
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
  // The work trees each git folder belongs to: where a .git folder or file leads to it.
  std::map<std::string, std::set<std::string>> ownTrees;
  // Whether a pointer's text names a folder of the workspace that is not there yet, errno being
  // openBeneath's for it. Past its leading "../" (which climb the folder it was found in, reached
  // without a link), no "..": one after a link would lead where the link does.
  auto notMadeYet = [](std::string text) {
    if (errno != ENOENT) return false;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t from = 0;
    while (text.compare(from, 3, "../") == 0) from += 3;
    return ("/" + text.substr(from) + "/").find("/../") == std::string::npos;
  };
  // Where a pointer's `text` leads from `base`: a folder of the workspace, else nothing, and then
  // `unfinished` when it names one not made yet.
  struct Lead {
    std::optional<std::string> named;
    bool unfinished = false;
  };
  auto leadOf = [&](const std::string& text, const std::string& base) {
    Lead lead{resolvedText(workspace_, base, text)};
    if (lead.named && !openBeneath(root, *lead.named).valid()) {
      lead.unfinished = notMadeYet(text);
      lead.named.reset();
    }
    return lead;
  };
  WorkspaceSearch search = searchWorkspace(root, workspace_, skipped_);
  // A folder a running job has just made unreadable is said by the check after it.
  if (!last) search.unsearched.clear();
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
      ownTrees[relative].insert(base);
      queue.emplace_back(relative, 0);
      continue;
    }
    Lead lead;
    if (entry.type == S_IFREG) {
      FileState file = fileIn(folder.get(), ".git");
      if (file.bytes && file.bytes->starts_with("gitdir: ")) {
        lead = leadOf(file.bytes->substr(8), base);
      } else {
        lead.unfinished = file.bytes.has_value();
      }
    }
    const auto& [named, unfinished] = lead;
    if (named) {
      ownTrees[*named].insert(base);
      queue.emplace_back(*named, 0);
    } else if (unfinished && !last) {
      // git stops at it ("invalid gitfile format", "not a git repository"): git's own clone and
      // worktree write it before the folder it names, or empty first. Judged in a later round.
    } else if (made) {
      if (auto aside = setAside(folder.get(), ".git")) {
        say("The command made " + shown(relative) + ", which leads git out of the workspace's repositories; it was "
            "set aside as " + shown(joinedPath(base, *aside)) + ".");
      } else {
        cannot("The command made " + shown(relative) + ", which leads git out of the workspace's repositories, and "
               "it could not be set aside (" + std::strerror(errno) + "): remove it before running git there.");
      }
    }
  }
  for (const auto& [relative, entry] : search.repositories) queue.emplace_back(relative, 0);
  if (namedGitDir_) queue.emplace_back(*namedGitDir_, 0);

  // Whether the work tree `value` names, from the git folder `relative`, is one a .git leads
  // from to that folder, reached without a link. Before the last round, one not made yet waits
  // ("cannot chdir" stops git there): git mv of a submodule moves it before it rewrites the
  // setting.
  using TreeTest = std::function<bool(const std::string&)>;
  auto ownTree = [&](const std::string& relative) -> TreeTest {
    return [&, relative](const std::string& value) {
      auto named = resolvedText(workspace_, relative, value);
      if (!named) return false;
      if (!openBeneath(root, *named).valid()) return !last && notMadeYet(value);
      auto trees = ownTrees.find(relative);
      return trees != ownTrees.end() && trees->second.count(*named) != 0;
    };
  };
  const TreeTest noTree = [](const std::string&) { return false; };
  std::set<std::string> stagedFiles;
  for (const Staged& staged : staged_) stagedFiles.insert(staged.file);
  // Settings files judged where they lie: those no view staged.
  struct InPlace {
    std::string folder, name;
    bool inGitFolder;
  };
  std::vector<InPlace> inPlace;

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
    const std::string pointer = joinedPath(relative, "commondir");
    FileState common = fileIn(folder.get(), "commondir");
    auto was = pointers_.find(pointer);
    const bool pointerChanged = common.present && (was == pointers_.end() || was->second != common.bytes);
    Lead lead = common.bytes ? leadOf(*common.bytes, relative) : Lead{};
    // Empty (git stops: "failed to read"), or naming a folder not made yet: still being written.
    lead.unfinished = lead.unfinished || (common.bytes && common.bytes->find_first_not_of(" \t\r\n") == std::string::npos);
    const auto& [named, unfinished] = lead;
    // A git folder that was there at launch keeps its common folder: git worktree add writes a
    // pointer only in the new worktree's own folder.
    if (named && !(pointerChanged && !made)) {
      queue.emplace_back(*named, depth + 1);
    } else if (unfinished && !last) {
      // Judged in a later round.
    } else if (pointerChanged) {
      if (auto aside = setAside(folder.get(), "commondir")) {
        say("The command made " + shown(pointer) + ", which git reads to decide what to run; it was set aside as " +
            shown(joinedPath(relative, *aside)) + ".");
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
          const std::string place = joinedPath(relative, "hooks");
          if (auto aside = setAside(folder.get(), "hooks")) {
            say("The command made " + shown(place) + ", which git reads to decide what to run; it was set aside as " +
                shown(joinedPath(relative, *aside)) + ".");
          } else {
            cannot("The command made " + shown(place) + ", which git reads to decide what to run, and it could not "
                   "be set aside (" + std::strerror(errno) + "): remove it before running git there.");
          }
        }
      }
    }

    // Nor does it keep attributes of its own: they name the drivers the user's settings run,
    // hidden where a work tree's own .gitattributes would show.
    if (made) {
      const std::string place = joinedPath(relative, "info/attributes");
      UniqueFd info = openBeneath(folder.get(), "info");
      struct stat entry {};
      if (info.valid() && ::fstatat(info.get(), "attributes", &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto aside = setAside(info.get(), "attributes")) {
          say("The command made " + shown(place) + ", which git reads to decide what to run; it was set aside as " +
              shown(joinedPath(relative, "info/" + *aside)) + ".");
        } else {
          cannot("The command made " + shown(place) + ", which git reads to decide what to run, and it could not be "
                 "set aside (" + std::strerror(errno) + "): remove it before running git there.");
        }
      }
    }

    // A sequencer's list: a command the command added runs at the user's next
    // `git rebase --continue`; it is made a comment, the command's list kept beside it.
    for (const char* todo : kTodoFiles) {
      const std::string file = joinedPath(relative, todo);
      const auto [below, name] = split(todo);
      UniqueFd at = openBeneath(folder.get(), below);
      if (!at.valid()) continue;
      FileState now = fileIn(at.get(), name.c_str());
      auto launched = todos_.find(file);
      const std::optional<std::string> before = launched == todos_.end() ? std::nullopt : launched->second;
      if (!now.present || (now.bytes && now.bytes == before)) continue;
      // A list made while the line runs is its own rebase's, which reads it again after each of
      // its commands: judged once the line has returned. One there at launch may be the user's to
      // continue meanwhile.
      if (lineRuns && !before) continue;
      std::multiset<std::string> launchedLines;
      for (size_t from = 0; before && from < before->size();) {
        size_t end = before->find('\n', from);
        if (end == std::string::npos) end = before->size();
        launchedLines.insert(before->substr(from, end - from));
        from = end + 1;
      }
      auto verdict = [&](const FileState& state) {
        if (!state.present || (state.bytes && state.bytes == before)) return Verdict{};
        // Not a file git reads as one (through a link, wherever it leads): set aside.
        if (!state.bytes) return Verdict{true, std::nullopt};
        std::multiset<std::string> earlier = launchedLines;
        std::string kept;
        int commented = 0;
        for (size_t from = 0; from < state.bytes->size();) {
          size_t end = state.bytes->find('\n', from);
          const bool last = end == std::string::npos;
          if (last) end = state.bytes->size();
          const std::string line = state.bytes->substr(from, end - from);
          from = end + 1;
          auto same = earlier.find(line);
          if (same != earlier.end()) {
            earlier.erase(same);
          } else if (runsCommand(line)) {
            kept += "# ";
            ++commented;
          }
          kept += line + (last ? "" : "\n");
        }
        if (commented == 0) return Verdict{};
        return Verdict{true, kept};
      };
      const Settled settled = settle(at.get(), name, std::move(now), std::nullopt, verdict);
      if (settled.done && !settled.acted) continue;  // nothing in it runs
      const std::string place = shown(file);
      if (!settled.done) {
        cannot("The command left commands in " + place + ", which git runs at the next `git rebase --continue`, and "
               "they could not be taken out (" + std::strerror(errno) + "): remove them before continuing there.");
        continue;
      }
      const bool isFile = settled.judged.bytes.has_value();
      say("The command left commands in " + place + ", which git runs at the next `git rebase --continue`: " +
          (isFile ? "they were made comments" : "it was set aside") +
          (settled.aside && isFile ? ", the command's list kept as " +
                                         shown(joinedPath(joinedPath(relative, below), *settled.aside))
                                   : "") +
          ".");
    }

    for (const char* name : kSettingsFiles) {
      if (stagedFiles.count(joinedPath(relative, name)) == 0) inPlace.push_back({relative, name, true});
    }
  }
  for (const std::string& file : included_) {
    if (stagedFiles.count(file) != 0) continue;
    const auto [folder, name] = split(file);
    inPlace.push_back({folder, name, false});
  }

  // Other version control systems' repositories: what the tool reads there to decide what to
  // run, and what that pulls in, is as it was at launch (the view holds those files read-only),
  // or the command's version is put aside and the launch's put back; none of it is merged.
  // `made`: in a repository folder the command made.
  auto judgeOtherTool = [&](const UniqueFd& folder, const std::string& relative, const std::string& name, bool made,
                            const OtherRepositoryTool& tool) {
    const std::string reads = ", which " + std::string(tool.name) + " reads to decide what to run";
    const std::string file = joinedPath(relative, name);
    auto launched = made ? otherSettings_.end() : otherSettings_.find(file);
    const bool was = launched != otherSettings_.end();
    auto link = made ? otherLinks_.end() : otherLinks_.find(file);
    const bool wasLink = link != otherLinks_.end();
    const bool restorable = was && launched->second;
    // What stands in a file's place (the user's link to a shared file, a folder) is known by
    // where it leads.
    auto verdict = [&](const FileState& now) {
      if (!now.present && (!was || !launched->second)) return Verdict{};  // nothing there runs anything
      if (!was && now.bytes && now.bytes->empty()) return Verdict{};  // made empty (`brz init` makes one): runs nothing
      if (was && now.bytes && launched->second && *now.bytes == *launched->second) return Verdict{};
      if (was && !launched->second && now.present && !now.bytes && (wasLink ? now.lead == link->second : !now.lead)) {
        return Verdict{};
      }
      // Else the launch's put back, or the command's set aside.
      return Verdict{true, restorable ? launched->second : std::nullopt};
    };
    const Settled settled = settle(folder.get(), name, fileIn(folder.get(), name.c_str()), std::nullopt, verdict);
    if (settled.done && !settled.acted) return;
    const std::string place = shown(file);
    if (!settled.done) {
      cannot("The command changed " + place + reads + ", and it could not be undone (" + std::strerror(errno) +
             "): " + std::string(tool.command) + " there would run what it names. Restore the file before running " +
             std::string(tool.command) + " there.");
      return;
    }
    std::string line = "The command " + std::string(!was ? "made " : settled.judged.present ? "changed " : "removed ") +
                       place + reads + ": " + (restorable ? "the one from before the command put back" : "set aside");
    if (was && !restorable) line += " (what was there before the command, not a file, could not be put back)";
    if (settled.aside) line += ", the command's version kept as " + shown(joinedPath(relative, *settled.aside));
    say(line + ". Only a command approved at the destructive level may change it.");
  };
  for (const auto& [relative, entry] : search.dotHgs) {
    if (entry.type != S_IFDIR) continue;
    auto before = dotHgs_.find(relative);
    const bool made = before == dotHgs_.end() || before->second.type != entry.type ||
                      before->second.inode != entry.inode;
    const OtherRepositoryTool& tool = otherToolOf(relative);
    // Each folder its files lie in opened once.
    std::string openedAt;
    UniqueFd folder;
    for (std::string_view file : tool.files) {
      const auto [at, name] = split(joinedPath(relative, std::string(file)));
      if (at != openedAt || !folder.valid()) {
        openedAt = at;
        folder = openBeneath(root, at);
      }
      if (folder.valid()) {
        judgeOtherTool(folder, at, name, made, tool);
      } else if (at != relative) {
        // No folder there but a link, which the tool follows: judged as the link it is.
        const auto [marker, below] = split(at);
        if (UniqueFd above = openBeneath(root, marker); above.valid() && linkTarget(above.get(), below.c_str())) {
          judgeOtherTool(above, marker, below, made, tool);
        }
      }
    }
  }
  for (const auto& [file, tool] : otherPulled_) {
    const auto [relative, name] = split(file);
    if (UniqueFd folder = openBeneath(root, relative); folder.valid()) {
      judgeOtherTool(folder, relative, name, false, otherToolOf(tool));
    }
  }

  // Staged settings: the real file held what it held; the copy's changes that run nothing are
  // merged into it as it is now, the rest kept beside it for a person. Only once nothing can
  // write the copy any more.
  for (const Staged& staged : std::span(staged_).first(last ? staged_.size() : 0)) {
    const auto [relative, name] = split(staged.file);
    FileState copy = fileIn(staged.folder.get(), name.c_str());
    if (copy.bytes && *copy.bytes == staged.launched) continue;
    const bool inGitFolder = folders.count(relative) != 0;
    Judged change = judged(staged.launched, copy.present ? copy.bytes : std::nullopt, copy.present && !copy.bytes,
                           inGitFolder ? ownTree(relative) : noTree);
    const std::string place = shown(staged.file);
    // git init probes the file's mode through the link, whose own mode never changes, and would
    // set the user's repository to ignore modes.
    if (change.kept.erase("core.filemode") != 0) {
      say("The command's core.filemode in " + place + " was not merged: in its view git could not probe the "
          "file's mode.");
    }
    UniqueFd folder = openBeneath(root, relative);
    if (!change.kept.empty()) {
      // Merged into the user's file as it stands when swapped in: a version the user wrote
      // meanwhile is merged into in turn, never written over.
      std::optional<std::string> merged;
      auto verdict = [&](const FileState& real) {
        merged = real.bytes ? gitsettings::withValues(*real.bytes, change.kept, change.after) : std::nullopt;
        return merged && merged != real.bytes ? Verdict{true, merged} : Verdict{};
      };
      const Settled settled = folder.valid() ? settle(folder.get(), name, fileIn(folder.get(), name.c_str()),
                                                      std::nullopt, verdict)
                                             : Settled{};
      // The version merged into is whole in the file now.
      if (settled.done && settled.acted && settled.aside) ::unlinkat(folder.get(), settled.aside->c_str(), 0);
      if (!settled.judged.bytes || !merged || !settled.done) {
        const std::string why = !settled.judged.bytes ? "it is gone"
                                : !merged             ? "they cannot be written back"
                                                      : std::strerror(errno);
        say("The command's changes to " + place + " that run nothing (" + listed(change.kept) +
            ") could not be merged into it (" + why + "); the file is as it was.");
      }
    }
    if (change.undone.empty()) continue;
    std::optional<std::string> aside;
    std::string why;
    if (copy.bytes && folder.valid()) {
      aside = keepBeside(folder.get(), name, *copy.bytes);
      if (!aside) why = std::strerror(errno);
    }
    std::string line = "The command changed " + place + " in ways git would act on later (" + listed(change.undone) +
                       "): not applied";
    if (aside) {
      line += ", the command's version kept as " + shown(joinedPath(relative, *aside));
    } else if (copy.bytes) {
      line += " (its version could not be kept beside it: " + (why.empty() ? std::string("the folder is gone") : why) + ")";
    }
    line += ". Only a command approved at the destructive level may set them.";
    if (!change.kept.empty()) line += " Kept: " + listed(change.kept) + ".";
    say(line);
    for (const auto& key : change.undone) outcome.settingsUndone.push_back(key + " in " + place);
  }

  // Settings no view staged: judged where they lie, and what would run is undone.
  for (const InPlace& at : inPlace) {
    const std::string file = joinedPath(at.folder, at.name);
    UniqueFd folder = openBeneath(root, at.folder);
    if (!folder.valid()) continue;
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
    FileState now = fileIn(folder.get(), at.name.c_str());
    // A folder (or anything but a file) in a settings file's place holds nothing git runs, and is
    // never moved: it may be the user's own, held by the view.
    if (now.present && !now.bytes && now.error == EISDIR) continue;
    if (!now.present && !before) continue;
    if (now.bytes && before && *now.bytes == *before) continue;
    Judged change;
    std::optional<std::string> target;
    auto verdict = [&](const FileState& state) {
      change = judged(before, state.present ? state.bytes : std::nullopt, state.present && !state.bytes,
                      at.inGitFolder ? ownTree(at.folder) : noTree);
      target.reset();
      if (change.undone.empty()) return Verdict{};
      if (!change.kept.empty()) {
        target = gitsettings::withValues(before.value_or(""), change.kept, change.after);
        if (!target) {
          change.undone.insert(change.kept.begin(), change.kept.end());
          change.kept.clear();
        }
      }
      if (!target) target = before;  // none: the file was not there
      return Verdict{true, target};
    };
    auto mode = modes_.find(file);
    const Settled settled = settle(folder.get(), at.name, std::move(now),
                                   mode == modes_.end() ? std::nullopt : std::optional<mode_t>(mode->second), verdict);
    std::optional<std::string> trusted = change.undone.empty() ? settled.judged.bytes : target;
    if (!change.undone.empty()) {
      const std::string place = shown(file);
      if (!settled.done) {
        const std::string why = std::strerror(errno);
        cannot("The command changed " + place + " in ways git would act on later (" + listed(change.undone) +
               ") and it could not be undone (" + why +
               "): git there would run what it names. Restore the file (and the folder's mode) before running git "
               "there.");
        continue;
      }
      std::string line = "The command changed " + place + " in ways git would act on later (" +
                         listed(change.undone) + "): undone";
      if (settled.aside) {
        line += ", the command's version kept as " + shown(joinedPath(at.folder, *settled.aside));
      } else if (target && settled.judged.bytes) {
        line += " (the folder takes no new file, so the command's version is not kept)";
      }
      line += ". Only a command approved at the destructive level may set them.";
      if (!change.kept.empty()) line += " Kept: " + listed(change.kept) + ".";
      say(line);
      for (const auto& key : change.undone) outcome.settingsUndone.push_back(key + " in " + place);
    }
    std::lock_guard lock(baselineMutex);
    auto it = baselines.find(baselineKey(workspace_, file));
    if (it != baselines.end()) it->second.bytes = trusted;
  }
  if (!last) return outcome;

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
