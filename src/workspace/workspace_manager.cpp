#include "workspace/workspace_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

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

std::string uuidText(const WorkspaceManager::UuidSource& uuids) {
  return (uuids ? uuids() : Uuid::random()).toString();
}

}  // namespace

WorkspaceManager::WorkspaceManager(std::filesystem::path root, PersistedState state)
    : root_(std::move(root)), state_(std::move(state)) {}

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
  std::shared_ptr<WorkspaceManager> manager(new WorkspaceManager(folder, {}));
  std::lock_guard lock(manager->mutex_);
  manager->save();
  return manager;
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::scratch(std::string_view label, UuidSource uuids) {
  std::string base = "VeltaAgent-" + std::string(label) + "-";
  auto folder = createFresh(temporaryDirectory(), [&] { return base + uuidText(uuids).substr(0, 8); });
  return adopt(folder);
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::adopt(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throw WorkspaceError("No workspace at " + folder.string() + ".");
  PersistedState state;
  try {
    std::string text = InternalFolder::open(folder / ".velta", false).readFile("state.json");
    state = PersistedState::fromJSON(decodeJSONText(text));
  } catch (const std::exception&) {
    // Missing, unreadable or damaged: the files present now are the baseline.
    state = PersistedState{scanMTimes(folder), {}};
  }
  return std::shared_ptr<WorkspaceManager>(new WorkspaceManager(folder, std::move(state)));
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
  if (auto it = state_.tracked.find(*path); it != state_.tracked.end()) {
    it->second.lastTouched = time;
  } else {
    bool modified = existedBefore || state_.baseline.contains(*path);
    state_.tracked.emplace(*path, WorkspaceFileEntry{*path, modified ? WorkspaceFileStatus::modified
                                                                     : WorkspaceFileStatus::created,
                                                     time, time});
  }
  save();
}

std::optional<std::string> WorkspaceManager::refreshScan() {
  std::lock_guard lock(mutex_);
  const WorkspaceScan scanned = scanWorkspace(root_);
  const std::map<std::string, Date>& scan = scanned.files;
  Date time = now();
  for (const auto& [path, modified] : scan) {
    auto tracked = state_.tracked.find(path);
    auto base = state_.baseline.find(path);
    if (base != state_.baseline.end()) {
      // Whole seconds on both sides: the state file keeps no fractions, so a finer comparison
      // would call every unchanged file modified after a restart.
      if (wholeSeconds(modified) <= wholeSeconds(base->second)) continue;
      if (tracked == state_.tracked.end()) {
        state_.tracked.emplace(path, WorkspaceFileEntry{path, WorkspaceFileStatus::modified, time, modified});
      } else if (wholeSeconds(modified) > wholeSeconds(tracked->second.lastTouched)) {
        tracked->second.lastTouched = modified;
      }
    } else if (tracked == state_.tracked.end()) {
      state_.tracked.emplace(path, WorkspaceFileEntry{path, WorkspaceFileStatus::created, time, modified});
    }
  }
  // A file in a folder the scan could not read may well be there still: only a file seen gone
  // leaves the list.
  std::erase_if(state_.tracked, [&](const auto& item) {
    return !scan.contains(item.first) && !scanned.unknown(item.first);
  });
  save();
  if (scanned.unread.empty()) return std::nullopt;
  std::string failure = "The workspace scan could not read " + scanned.error +
                        "; the changed files recorded there are kept as they were.";
  writeErrorLine("WorkspaceManager scan failed: " + failure);
  return failure;
}

std::vector<WorkspaceFileEntry> WorkspaceManager::files() const {
  std::vector<WorkspaceFileEntry> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, entry] : state_.tracked) out.push_back(entry);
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

void WorkspaceManager::save() {
  // A run rescans after every step; rewriting (and flushing) an unchanged state is pure cost.
  if (savedState_ && *savedState_ == state_) return;
  stateBehind_ = !persist(state_, stateFile());
  if (!stateBehind_) savedState_ = state_;
}

bool WorkspaceManager::stateSaved() const {
  std::lock_guard lock(mutex_);
  return !stateBehind_;
}

bool WorkspaceManager::persist(const PersistedState& state, const std::filesystem::path& stateFile) {
  try {
    InternalFolder folder = InternalFolder::open(stateFile.parent_path(), true);
    folder.writeFileAtomically(stateFile.filename().string(), encodeJSONFile(state.toJSON()));
    return true;
  } catch (const std::exception& error) {
    writeErrorLine(std::string("WorkspaceManager state save failed: ") + error.what());
    return false;
  }
}

}  // namespace velta
