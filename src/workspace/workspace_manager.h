// WorkspaceManager: owns one task's workspace folder. It creates a new workspace under the
// persistence root (`Workspaces/<slug>-<6 hex digits>`), a scratch one in the temporary folder
// (`VeltaAgent-<label>-<8 hex digits>`), or adopts an existing folder, and tracks which files
// the agent created or modified there, measured against a baseline of modification times. The
// state lives in `<root>/.velta/state.json`, so a later run continues from it.
//
// Thread rule: safe from any thread; the operations of one manager run one at a time. Two
// managers over one folder do not see each other's changes.
//
// Outcomes: creating a workspace throws FileError when a folder cannot be made; adopting a path
// where nothing exists throws WorkspaceError; a missing or damaged state file means a fresh scan.
// Saving the state never throws: a failure prints "WorkspaceManager state save failed: <error>"
// on standard error, the in-memory state stays as it is, stateSaved() turns false, and the next
// rescan or noted file writes the whole state again.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/persistence.h"
#include "platform/uuid.h"
#include "workspace/workspace_state.h"

namespace velta {

class WorkspaceError : public std::runtime_error {
 public:
  explicit WorkspaceError(std::string description) : std::runtime_error(std::move(description)) {}
  std::string description() const { return what(); }
};

class WorkspaceManager {
 public:
  using PersistedState = WorkspacePersistedState;
  // Where the random folder suffixes come from; tests replace it.
  using UuidSource = std::function<Uuid()>;

  // A new, empty workspace for a task; its state file is written at once.
  static std::shared_ptr<WorkspaceManager> create(std::string_view taskTitle, const PersistenceService& persistence,
                                                  UuidSource uuids = nullptr);
  // An existing folder: its state file when it reads, else its present files as the baseline
  // (nothing is written then).
  static std::shared_ptr<WorkspaceManager> adopt(const std::filesystem::path& folder);
  // A new scratch workspace in the temporary folder (the offline mock run's).
  static std::shared_ptr<WorkspaceManager> scratch(std::string_view label, UuidSource uuids = nullptr);

  // The folder name of a title: lower-case a-z and 0-9, every run of other characters one "-",
  // no "-" at either end, at most 40 characters, "task" when nothing is left.
  static std::string slug(std::string_view title);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path internalDirectory() const { return root_ / ".velta"; }
  std::filesystem::path outputsDirectory() const { return internalDirectory() / "outputs"; }
  std::filesystem::path stateFile() const { return internalDirectory() / "state.json"; }

  // Records a file a tool wrote; `existedBefore` says whether it was there before the write.
  // Files outside the root, the root itself and anything below `.velta` are ignored.
  void noteFileTouched(const std::filesystem::path& file, bool existedBefore);

  // Rescans the folder: new files count as created, baseline files with a later modification
  // time as modified, and files no longer present are dropped. The state file is rewritten only
  // when the state differs from what this manager last wrote there. A folder the scan cannot read
  // (its modes changed) drops nothing recorded below it; the failure is printed on standard error
  // and returned.
  std::optional<std::string> refreshScan();

  // False while the last write of the state file failed (a run's records then say so).
  bool stateSaved() const;

  // The tracked files in a file browser's order of their paths.
  std::vector<WorkspaceFileEntry> files() const;

  // `file` relative to the root, or nullopt when outside it, the root itself or internal.
  std::optional<std::string> relativePath(const std::filesystem::path& file) const;

  // Creates `directory` (with missing parents) and its `.velta`, which holds a `.gitignore` of
  // "*" so that git leaves the records alone; an existing one is no failure. Throws FileError; one
  // for a folder on the way whose modes keep this user out names it and how to give them back.
  static void prepare(const std::filesystem::path& directory);

  // Writes `state` to `stateFile` inside a workspace's `.velta`; failures are printed, never
  // thrown. Returns whether the file was written.
  static bool persist(const PersistedState& state, const std::filesystem::path& stateFile);

 private:
  WorkspaceManager(std::filesystem::path root, PersistedState state);
  // Requires: mutex_ held.
  void save();

  const std::filesystem::path root_;
  // Guarded by mutex (held through the save, so saves land in the order of the changes).
  mutable std::mutex mutex_;
  PersistedState state_;  // the baseline never changes after construction
  std::optional<PersistedState> savedState_;  // what this manager last wrote to the state file
  bool stateBehind_ = false;                   // the last write of the state file failed
};

}  // namespace velta
