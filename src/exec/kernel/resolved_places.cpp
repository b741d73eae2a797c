/*
 * Resolves absolute paths to real locations with its own walk over names and links, and reuses an
 * answer, also a "nothing there", while the folders it looked in keep their stamps. keptRealPath()
 * first asks unchanged() about the kept answer, and otherwise runs resolve() and stores the result
 * with its stamps. A scope is a number held per thread: within one, a folder checked once is not
 * asked about again until placesWritten() moves the number on. The tables are shared by the
 * threads under one mutex, which stays held during the walk.
 */
#include "exec/kernel/resolved_places.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velta::kernel {

namespace {

struct Folder {
  std::string path;
  uint64_t scope = 0;  // the scope its `now` was taken in
  FolderStamp now;
};

struct Kept {
  std::optional<std::string> real;
  // Indexes into `folders`, which only grows until forgetResolvedPlaces() empties it together with
  // these answers.
  std::vector<std::pair<size_t, FolderStamp>> way;  // each folder looked in, as it was just before
  bool settled = false;
};

constexpr size_t kKeptLimit = 8192;
constexpr int kLinkLimit = 40;  // as the kernel's

std::mutex mutex;
// Guarded by mutex.
std::vector<Folder> folders;
std::unordered_map<std::string, size_t> folderIndex;
std::unordered_map<std::string, Kept> kept;

std::atomic<uint64_t> scopes{0};
thread_local uint64_t scope = 0;
thread_local int depth = 0;


// Requires: mutex held.
size_t folderAt(const std::string& path) {
  auto [found, fresh] = folderIndex.emplace(path, folders.size());
  if (fresh) folders.push_back({path, 0, {}});
  return found->second;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Resolves `path` as realpath(3) does, name by name, noting each folder looked in with its stamp
// taken before the look. Requires: mutex held.
Kept resolve(const std::string& path) {
  Kept out;
  std::deque<std::string> parts;
  auto push = [&](const std::string& text, bool front) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= text.size();) {
      size_t slash = text.find('/', at);
      if (slash == std::string::npos) slash = text.size();
      if (slash > at) names.emplace_back(text, at, slash - at);
      at = slash + 1;
    }
    // A link's names go before those still waiting: in /a/b/c with b a link to "x/y", the walk
    // goes on from /a with x, y, c.
    if (front) parts.insert(parts.begin(), names.begin(), names.end());
    else parts.insert(parts.end(), names.begin(), names.end());
  };
  push(path, false);
  // A trailing "/" asks for a folder, as realpath does.
  bool wantFolder = path.ends_with('/');
  std::string at = "/";
  FolderStamp here = stampOf(at);
  int links = 0;
  bool folder = true;
  std::vector<size_t> seen;
  while (!parts.empty()) {
    const std::string name = std::move(parts.front());
    parts.pop_front();
    if (name == ".") continue;
    if (!folder) return out;  // a name below a file
    if (name == "..") {
      // Links were followed on the way here, so cutting the text gives the true parent; at "/" it
      // stays "/".
      at = parentOf(at);
      here = stampOf(at);
      continue;
    }
    const size_t index = folderAt(at);
    bool noted = false;
    // A folder met again keeps its first stamp, so a change made during the walk still shows
    // later.
    for (size_t s : seen) noted = noted || s == index;
    if (!noted) {
      seen.push_back(index);
      out.way.emplace_back(index, here);
    }
    const std::string next = joined(at, name);
    struct stat info {};
    // A missing name leaves `real` empty but keeps the folders passed: creating the name changes
    // its folder's stamp, which ends the kept answer.
    if (::lstat(next.c_str(), &info) != 0) return out;
    if (S_ISLNK(info.st_mode)) {
      if (++links > kLinkLimit) return out;
      std::string target(PATH_MAX, '\0');
      const ssize_t size = ::readlink(next.c_str(), target.data(), target.size());
      if (size <= 0) return out;
      target.resize(size_t(size));
      // "a/" through a link to a file is no folder either.
      if (parts.empty() && target.ends_with('/')) wantFolder = true;
      push(target, true);
      if (target.front() == '/') {
        at = "/";
        here = stampOf(at);
      }
      continue;
    }
    folder = S_ISDIR(info.st_mode);
    at = next;
    here = stampOf(info);
  }
  if (wantFolder && !folder) return out;
  out.real = at;
  return out;
}

// Requires: mutex held.
bool unchanged(const Kept& place) {
  if (!place.settled) return false;
  for (const auto& [index, stamp] : place.way) {
    Folder& folder = folders[index];
    // Another scope's stamp is taken anew; threads in different scopes may replace each other's,
    // which costs only another lstat.
    if (folder.scope != scope) {
      folder.now = stampOf(folder.path);
      folder.scope = scope;
    }
    if (!(folder.now == stamp)) return false;
  }
  return true;
}

}  // namespace

ResolveScope::ResolveScope() {
  // Nested scopes share the outermost one's number; counting starts at 1, as 0 means no scope.
  if (depth++ == 0) scope = ++scopes;
}

ResolveScope::~ResolveScope() {
  if (--depth == 0) scope = 0;
}

bool inResolveScope() { return scope != 0; }

void placesWritten() {
  // A new number makes the stamps taken so far in this scope count as old, so the next lookup asks
  // the file system again.
  if (scope != 0) scope = ++scopes;
}

std::optional<std::string> keptRealPath(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A relative path depends on the current folder, so its answer is not kept.
  if (text.empty() || text.front() != '/') {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
  }
  std::lock_guard lock(mutex);
  if (auto found = kept.find(text); found != kept.end() && scope != 0 && unchanged(found->second)) {
    return found->second.real;
  }
  // Read before the walk, so that a slow walk cannot make a fresh change look old.
  const int64_t started = nowNanoseconds();
  Kept place = resolve(text);
  place.settled = std::all_of(place.way.begin(), place.way.end(), [&](const auto& step) {
    return step.second.settledAt(started) && step.second.inode != 0;
  });
  // `folders` stays, so indexes remain valid.
  if (kept.size() >= kKeptLimit) kept.clear();
  std::optional<std::string> real = place.real;
  kept.insert_or_assign(text, std::move(place));
  return real;
}

FolderStamp stampOf(const struct stat& info) {
  return {true, info.st_dev, info.st_ino, int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

FolderStamp stampOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return stampOf(info);
}

int64_t nowNanoseconds() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool FolderStamp::settledAt(int64_t now) const {
  constexpr int64_t kSettledNanoseconds = 2'000'000'000;
  // A second change soon after the first could leave the same time stamp. With `now` at 10 s, a
  // folder changed at 9 s is not settled, one changed at 7 s is.
  return std::max(modified, changed) < now - kSettledNanoseconds;
}

namespace {
std::atomic<uint64_t> forgotten{0};
}  // namespace

void forgetResolvedPlaces() {
  std::lock_guard lock(mutex);
  kept.clear();
  folders.clear();
  folderIndex.clear();
  ++forgotten;
}

uint64_t timesForgotten() { return forgotten; }

}  // namespace velta::kernel
