#include "workspace/workspace_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/error_line.h"
#include "platform/file_error.h"
#include "platform/folders.h"
#include "platform/natural_order.h"
#include "platform/internal_folder.h"
#include "workspace/workspace_scan.h"

namespace velta {

namespace {

// Enough to step past any plausible run of clashes; a folder that clashes this often is broken.
constexpr int kCreateAttempts = 16;

// Makes `parent/<name()>` as a new folder, drawing another name while one already exists, so a
// workspace never silently takes over another's folder. Then adds its `.velta`.
std::filesystem::path createFresh(const std::filesystem::path& parent, const std::function<std::string()>& name) {
  createDirectories(parent);
  for (int attempt = 1;; ++attempt) {
    std::filesystem::path folder = parent / name();
    if (::mkdir(folder.c_str(), 0755) == 0) {
      WorkspaceManager::prepare(folder);
      return folder;
    }
    if (errno != EEXIST || attempt == kCreateAttempts) throwFileError("cannot create folder", folder, errno);
  }
}

// The first folder on the way to `directory` (itself included) this user may not enter, or
// `directory` itself when it may not be written: a command of an earlier run may have taken
// its modes away.
std::optional<std::filesystem::path> closedFolder(const std::filesystem::path& directory) {
  std::filesystem::path normal = directory.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  std::filesystem::path walked;
  for (const auto& part : normal) {
    if (part.empty()) continue;
    walked /= part;
    const int wanted = walked == normal ? R_OK | W_OK | X_OK : X_OK;
    if (::access(walked.c_str(), wanted) != 0 && errno == EACCES) return walked;
  }
  return std::nullopt;
}

// Beside the state file, the baseline of an adopted folder; the state file names it.
constexpr const char* kBaselineFile = "baseline.json";
constexpr const char* kBaselineMember = "baselineFile";

// A manager's state and change notifications when it goes, for the next manager of its folder in
// this process (the next run of a task): it goes on from there instead of reading every file.
struct Parked {
  FileIdentity root;
  FileIdentity stateFile;
  std::shared_ptr<const FileTimes> baseline;
  std::map<std::string, WorkspaceFileEntry> tracked;
  std::unique_ptr<WorkspaceWatch> watch;
};
constexpr size_t kParkedLimit = 8;
std::mutex parkedMutex;
// Guarded by parkedMutex; both by the root's path.
std::map<std::string, Parked> parked;
std::map<std::string, std::weak_ptr<WorkspaceManager>> live;

std::string uuidText(const WorkspaceManager::UuidSource& uuids) {
  return (uuids ? uuids() : Uuid::random()).toString();
}

}  // namespace

WorkspaceManager::WorkspaceManager(std::filesystem::path root, std::shared_ptr<const FileTimes> baseline,
                                   Tracked tracked)
    : root_(std::move(root)),
      baseline_(baseline ? std::move(baseline) : std::make_shared<const FileTimes>()),
      tracked_(std::move(tracked)),
      baselineSaved_(baseline_->empty()) {}

std::shared_ptr<WorkspaceManager> WorkspaceManager::registered(std::shared_ptr<WorkspaceManager> manager) {
  std::lock_guard lock(parkedMutex);
  std::erase_if(live, [](const auto& item) { return item.second.expired(); });
  live.insert_or_assign(manager->root_.native(), manager);
  return manager;
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::takeOver(const std::filesystem::path& folder) {
  const FileIdentity stateFile = identityOf(folder / ".velta" / "state.json", false);
  const FileIdentity root = identityOf(folder, true);
  if (stateFile.inode == 0) return nullptr;
  std::lock_guard lock(parkedMutex);
  if (auto found = parked.find(folder.native()); found != parked.end()) {
    Parked kept = std::move(found->second);
    parked.erase(found);
    if (kept.root.device == root.device && kept.root.inode == root.inode && kept.stateFile == stateFile) {
      std::shared_ptr<WorkspaceManager> manager(
          new WorkspaceManager(folder, std::move(kept.baseline), std::move(kept.tracked)));
      manager->savedTracked_ = manager->tracked_;
      manager->baselineSaved_ = true;
      manager->savedStamp_ = stateFile;
      manager->watch_ = std::move(kept.watch);
      return manager;
    }
  }
  // A run's manager is made while the last run's still lives (its task's list holds it).
  auto found = live.find(folder.native());
  std::shared_ptr<WorkspaceManager> earlier = found == live.end() ? nullptr : found->second.lock();
  if (!earlier) return nullptr;
  std::lock_guard earlierLock(earlier->mutex_);
  if (!earlier->watch_ || earlier->stateBehind_ || earlier->savedTracked_ != earlier->tracked_ ||
      earlier->savedStamp_ != stateFile || identityOf(folder, true).inode != root.inode) {
    return nullptr;
  }
  std::shared_ptr<WorkspaceManager> manager(new WorkspaceManager(folder, earlier->baseline_, earlier->tracked_));
  manager->savedTracked_ = earlier->tracked_;
  manager->baselineSaved_ = true;
  manager->savedStamp_ = stateFile;
  manager->watch_ = std::move(earlier->watch_);
  earlier->watchGone_ = "its change notifications went to a later manager of this folder";
  return manager;
}

WorkspaceManager::~WorkspaceManager() {
  // Only a state this manager wrote and no one replaced since may be taken for the file's.
  if (!watch_ || stateBehind_ || savedTracked_ != tracked_ || identityOf(stateFile(), false) != savedStamp_) {
    return;
  }
  Parked kept{identityOf(root_, true), savedStamp_, std::move(baseline_), std::move(tracked_), std::move(watch_)};
  std::lock_guard lock(parkedMutex);
  if (parked.size() >= kParkedLimit) parked.erase(parked.begin());
  parked.insert_or_assign(root_.native(), std::move(kept));
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::create(std::string_view taskTitle,
                                                           const PersistenceService& persistence,
                                                           UuidSource uuids) {
  std::string base = slug(taskTitle) + "-";
  auto folder = createFresh(persistence.workspacesDirectory(), [&] {
    std::string hex = uuidText(uuids);
    hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
    hex.resize(6);
    for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
    return base + hex;
  });
  std::shared_ptr<WorkspaceManager> manager(new WorkspaceManager(folder, nullptr, {}));
  {
    std::lock_guard lock(manager->mutex_);
    manager->save();
  }
  return registered(std::move(manager));
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::scratch(std::string_view label, UuidSource uuids) {
  std::string base = "VeltaAgent-" + std::string(label) + "-";
  auto folder = createFresh(temporaryDirectory(), [&] { return base + uuidText(uuids).substr(0, 8); });
  return adopt(folder);
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::adopt(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throw WorkspaceError("No workspace at " + folder.string() + ".");
  if (auto manager = takeOver(folder)) return registered(std::move(manager));
  PersistedState state;
  bool baselineApart = false;
  try {
    InternalFolder records = InternalFolder::open(folder / ".velta", false);
    const Json json = decodeJSONText(records.readFile("state.json"));
    state = PersistedState::fromJSON(json);
    if ((baselineApart = json.contains(kBaselineMember))) {
      state.baseline = PersistedState::fromJSON(decodeJSONText(records.readFile(kBaselineFile))).baseline;
    }
  } catch (const std::exception&) {
    // Missing, unreadable or damaged: the files present now are the baseline.
    state = PersistedState{scanMTimes(folder), {}};
    baselineApart = false;
  }
  auto baseline = std::make_shared<const FileTimes>(state.baseline);
  auto manager = std::shared_ptr<WorkspaceManager>(
      new WorkspaceManager(folder, std::move(baseline), std::move(state.tracked)));
  if (baselineApart) manager->baselineSaved_ = true;
  return registered(std::move(manager));
}

std::optional<std::string> WorkspaceManager::relativePath(const std::filesystem::path& file) const {
  auto relative = pathRelativeTo(root_, file);
  if (!relative || relative->starts_with(".velta")) return std::nullopt;
  return relative;
}

void WorkspaceManager::noteFileTouched(const std::filesystem::path& file, bool existedBefore) {
  auto path = relativePath(file);
  if (!path) return;
  Date time = now();
  std::lock_guard lock(mutex_);
  if (auto it = tracked_.find(*path); it != tracked_.end()) {
    it->second.lastTouched = time;
  } else {
    bool modified = existedBefore || baseline_->contains(*path);
    tracked_.emplace(*path, WorkspaceFileEntry{*path, modified ? WorkspaceFileStatus::modified
                                                                     : WorkspaceFileStatus::created,
                                                     time, time});
  }
  noted_.insert(*path);
  save();
}

void WorkspaceManager::recordScanned(const std::string& path, Date modified, Date time) {
  auto tracked = tracked_.find(path);
  if (const std::optional<Date> base = baseline_->find(path)) {
    // Whole seconds on both sides: the state file keeps no fractions, so a finer comparison
    // would call every unchanged file modified after a restart.
    if (wholeSeconds(modified) <= wholeSeconds(*base)) return;
    if (tracked == tracked_.end()) {
      tracked_.emplace(path, WorkspaceFileEntry{path, WorkspaceFileStatus::modified, time, modified});
    } else if (wholeSeconds(modified) > wholeSeconds(tracked->second.lastTouched)) {
      tracked->second.lastTouched = modified;
    }
  } else if (tracked == tracked_.end()) {
    tracked_.emplace(path, WorkspaceFileEntry{path, WorkspaceFileStatus::created, time, modified});
  }
}

WorkspaceScan WorkspaceManager::wholeScan(const std::string& why) {
  lastRescan_ = {true, why};
  watch_.reset();
  watchFailed_.clear();
  if (unwatched_.empty()) {
    // A folder missing for now, or no descriptor left, is tried again at the next rescan.
    std::string failed;
    bool lasting = false;
    watch_ = WorkspaceWatch::open(root_, failed, lasting);
    if (!watch_) (lasting ? unwatched_ : watchFailed_) = failed;
  }
  WorkspaceScan scanned = scanWorkspace(root_, "", watch_.get());
  if (scanned.watchRefused) {
    unwatched_ = watch_->take().lost;
    watch_.reset();
  }
  return scanned;
}

namespace {

bool isBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

bool WorkspaceManager::applyChanges(const WorkspaceWatch::Changes& changes, WorkspaceScan& unread) {
  const Date time = now();
  // What lies below a folder that became a file or a link, or went, is gone from the workspace.
  auto forgetBelow = [&](const std::string& path) {
    for (auto it = tracked_.upper_bound(path); it != tracked_.end() && it->first.starts_with(path);) {
      it = isBelow(it->first, path) ? tracked_.erase(it) : std::next(it);
    }
    watch_->forgetBelow(path);
  };
  std::map<std::string, int> onTheWay;  // folders on the way: 0 a real folder, else why not
  auto wayError = [&](const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      auto [found, fresh] = onTheWay.emplace(folder, 0);
      if (fresh) {
        struct stat info {};
        if (::lstat((root_ / folder).c_str(), &info) != 0) found->second = errno;
        else if (!S_ISDIR(info.st_mode)) found->second = ENOTDIR;
      }
      if (found->second != 0) return found->second;
    }
    return 0;
  };
  for (const std::string& path : changes.paths) {
    if (leftOutOfScans(path)) {
      tracked_.erase(path);  // a tool's note, which no scan lists
      continue;
    }
    struct stat info {};
    int error = wayError(path);
    if (error == 0 && ::lstat((root_ / path).c_str(), &info) != 0) error = errno;
    if (error != 0) {
      // Gone, or beyond a folder that went: that folder's name is among the changes too. A
      // folder on the way this user may no longer enter hides what is there, kept as it was.
      if (error != EACCES) {
        tracked_.erase(path);
        forgetBelow(path);
        continue;
      }
      // Said as a scan that could not read there, and looked at again at the next rescan: the
      // change itself is taken from the watch once.
      unreached_.insert(path);
      std::string hidden;
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat way {};
        if (::lstat((root_ / path.substr(0, slash)).c_str(), &way) != 0) break;
        hidden = path.substr(0, slash);
      }
      if (std::find(unread.unread.begin(), unread.unread.end(), hidden) == unread.unread.end()) {
        unread.unread.push_back(hidden);
      }
      if (unread.error.empty()) unread.error = (hidden.empty() ? root_ : root_ / hidden).native() + ": " + std::strerror(EACCES);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      tracked_.erase(path);
      if (watch_->watches(path, info.st_dev, info.st_ino)) continue;
      // A folder made, moved in or put in another's place: read whole, watched from now on.
      watch_->forgetBelow(path);
      WorkspaceScan below = scanWorkspace(root_, path, watch_.get());
      if (below.watchRefused) return false;
      for (const auto& [file, modified] : below.files) recordScanned(file, modified, time);
      std::erase_if(tracked_, [&](const auto& item) {
        return isBelow(item.first, path) && !below.files.contains(item.first) && !below.unknown(item.first);
      });
      if (unread.error.empty()) unread.error = below.error;
      unread.unread.insert(unread.unread.end(), below.unread.begin(), below.unread.end());
      continue;
    }
    forgetBelow(path);
    if (!S_ISREG(info.st_mode)) {
      tracked_.erase(path);
      continue;
    }
    if (info.st_nlink > 1) {
      // Another name of this file, maybe not in a watched folder, would change it unseen.
      if (!watch_->knowsLinkedFile(info.st_dev, info.st_ino)) return false;
      watch_->addLinkedFile(path, info.st_dev, info.st_ino);
    }
    recordScanned(path, Date(std::chrono::seconds(info.st_mtim.tv_sec)), time);
  }
  return true;
}

std::optional<std::string> WorkspaceManager::refreshScan() {
  std::lock_guard lock(mutex_);
  WorkspaceScan scanned;
  std::string why;
  if (watch_) {
    WorkspaceWatch::Changes changes = watch_->take();
    // A tool's note may name what no scan lists (below ".git", a link): looked at like a change.
    changes.paths.merge(noted_);
    changes.paths.merge(unreached_);
    unreached_.clear();
    why = changes.lost;
    if (why.empty()) {
      // What was applied before a whole scan was found due is what that scan finds too.
      if (applyChanges(changes, scanned)) {
        lastRescan_ = {false, {}};
      } else {
        why = "a file whose other names are not known, or a folder the kernel would not watch";
      }
    }
    if (!why.empty()) writeErrorLine("WorkspaceManager read the whole workspace: " + why);
  } else {
    why = !unwatched_.empty()     ? unwatched_
          : !watchFailed_.empty() ? watchFailed_
          : !watchGone_.empty()   ? watchGone_
                                  : "first scan";
  }
  noted_.clear();
  if (!why.empty()) {
    const bool said = !unwatched_.empty();
    scanned = wholeScan(why);
    if (!said && !unwatched_.empty()) {
      writeErrorLine("WorkspaceManager reads the whole workspace at every rescan: " + unwatched_);
    }
    const Date time = now();
    for (const auto& [path, modified] : scanned.files) recordScanned(path, modified, time);
    // A file in a folder the scan could not read may well be there still: only a file seen gone
    // leaves the list.
    std::erase_if(tracked_, [&](const auto& item) {
      return !scanned.files.contains(item.first) && !scanned.unknown(item.first);
    });
  }
  save();
  if (scanned.unread.empty()) return std::nullopt;
  std::string failure = "The workspace scan could not read " + scanned.error +
                        "; the changed files recorded there are kept as they were.";
  writeErrorLine("WorkspaceManager scan failed: " + failure);
  return failure;
}

WorkspaceManager::Rescan WorkspaceManager::lastRescan() const {
  std::lock_guard lock(mutex_);
  return lastRescan_;
}

std::vector<WorkspaceFileEntry> WorkspaceManager::files() const {
  std::vector<WorkspaceFileEntry> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, entry] : tracked_) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return localizedStandardCompare(a.path, b.path) < 0;
  });
  return out;
}

void WorkspaceManager::prepare(const std::filesystem::path& directory) {
  std::optional<InternalFolder> opened;
  try {
    createDirectories(directory);
    opened.emplace(InternalFolder::open(directory / ".velta", true));
  } catch (const FileError& error) {
    std::optional<std::filesystem::path> closed;
    if (error.errorNumber() != EACCES || !(closed = closedFolder(directory))) throw;
    throw FileError(std::string(error.what()) + " (" + closed->string() +
                        " does not let this user in; give it its permissions back, e.g. chmod u+rwx " +
                        closed->string() + ")",
                    error.path(), EACCES);
  }
  InternalFolder& records = *opened;
  // A run's records hold the task, every command and its output: they never belong in the
  // user's commits, and the user's own ignore files are theirs.
  if (!records.hasEntry(".gitignore")) records.writeFileAtomically(".gitignore", "*\n");
}

namespace {

bool writeState(const Json& json, const std::filesystem::path& stateFile) {
  try {
    InternalFolder folder = InternalFolder::open(stateFile.parent_path(), true);
    folder.writeFileAtomically(stateFile.filename().string(), encodeJSONFile(json));
    return true;
  } catch (const std::exception& error) {
    writeErrorLine(std::string("WorkspaceManager state save failed: ") + error.what());
    return false;
  }
}

}  // namespace

void WorkspaceManager::save() {
  // A run rescans after every step; rewriting (and flushing) an unchanged state is pure cost.
  if (savedTracked_ == tracked_ && baselineSaved_) return;
  if (baseline_->empty()) {
    stateBehind_ = !writeState(PersistedState::toJSON({}, tracked_), stateFile());
  } else {
    // The baseline of an adopted folder holds every file it had, and never changes: written once
    // in a file of its own, not again with every change of the tracked files.
    if (!baselineSaved_) {
      baselineSaved_ = persist(PersistedState{baseline_->toMap(), {}}, internalDirectory() / kBaselineFile);
    }
    stateBehind_ = !baselineSaved_ || !persistWithBaselineApart(tracked_, stateFile());
  }
  if (stateBehind_) return;
  savedTracked_ = tracked_;
  savedStamp_ = identityOf(stateFile(), false);
}

bool WorkspaceManager::stateSaved() const {
  std::lock_guard lock(mutex_);
  return !stateBehind_;
}

bool WorkspaceManager::persist(const PersistedState& state, const std::filesystem::path& stateFile) {
  return writeState(state.toJSON(), stateFile);
}

bool WorkspaceManager::persistWithBaselineApart(const std::map<std::string, WorkspaceFileEntry>& tracked,
                                                const std::filesystem::path& stateFile) {
  Json json = PersistedState::toJSON({}, tracked);
  json[kBaselineMember] = kBaselineFile;
  return writeState(json, stateFile);
}

}  // namespace velta
