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
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/persistence.h"
#include "platform/uuid.h"
#include "workspace/file_times.h"
#include "workspace/workspace_scan.h"
#include "workspace/workspace_state.h"
#include "workspace/workspace_watch.h"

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

  // Leaves its state and change notifications to the folder's next manager in this process.
  ~WorkspaceManager();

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
  //
  // The first rescan reads the whole folder and leaves the kernel's change notifications on its
  // folders; each later one looks only at the entries they name, so a step costs what it changed.
  // Where they cannot vouch for every change (the queue overflowed, the kernel refused a watch, a
  // file whose other names are not known) the rescan reads the whole folder again, says why on
  // standard error and in lastRescan(). A manager whose folder was another's in this process,
  // with the state file that one left, takes over its state and notifications (adopt()).
  std::optional<std::string> refreshScan();

  // How the last rescan found its changes.
  struct Rescan {
    bool whole = false;  // it read the whole folder
    std::string why;     // for a whole read: the first one's "first scan", else the reason
  };
  Rescan lastRescan() const;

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
  // The state file of a folder whose baseline lies in `.velta/baseline.json`: the tracked files,
  // an empty baseline and the member "baselineFile" naming that file.
  static bool persistWithBaselineApart(const std::map<std::string, WorkspaceFileEntry>& tracked,
                                       const std::filesystem::path& stateFile);

 private:
  using Tracked = std::map<std::string, WorkspaceFileEntry>;
  WorkspaceManager(std::filesystem::path root, std::shared_ptr<const FileTimes> baseline, Tracked tracked);
  // Known to takeOver() as its folder's latest manager.
  static std::shared_ptr<WorkspaceManager> registered(std::shared_ptr<WorkspaceManager> manager);
  // A manager going on from the state and notifications of the folder's last one in this process,
  // when that one wrote the state file as it stands; nullptr otherwise.
  static std::shared_ptr<WorkspaceManager> takeOver(const std::filesystem::path& folder);
  // Requires: mutex_ held.
  void save();
  // One file as a scan found it. Requires: mutex_ held.
  void recordScanned(const std::string& path, Date modified, Date time);
  // Reads the whole folder, watching it anew where it can. Requires: mutex_ held.
  WorkspaceScan wholeScan(const std::string& why);
  // Looks at the entries `changes` names; false when only a whole scan can tell. Requires: mutex_ held.
  bool applyChanges(const WorkspaceWatch::Changes& changes, WorkspaceScan& unread);

  const std::filesystem::path root_;
  // Guarded by mutex (held through the save, so saves land in the order of the changes).
  mutable std::mutex mutex_;
  // The baseline never changes after construction: the folder's next manager shares it.
  std::shared_ptr<const FileTimes> baseline_;
  Tracked tracked_;
  // What this manager last wrote to the state file; the baseline once written stays as it is.
  std::optional<Tracked> savedTracked_;
  bool baselineSaved_ = false;
  FileIdentity savedStamp_;                    // the state file as this manager last wrote it
  bool stateBehind_ = false;                   // the last write of the state file failed
  std::unique_ptr<WorkspaceWatch> watch_;      // from the first rescan on, while it vouches for all
  std::string unwatched_;                      // why there is no watch: every rescan reads all
  std::string watchFailed_;                    // why the last try failed; tried again next time
  std::set<std::string> noted_;                // noted by tools since the last rescan
  std::set<std::string> unreached_;            // changed where this user could not look
  std::string watchGone_;                      // why the watch went to another manager
  Rescan lastRescan_;
};

}  // namespace velta
