// TaskStore: the app's saved tasks, one JSON file each in the Tasks folder of the persistence
// root, with the main window's selection, the sidebar's search text and a prompt waiting for the
// task page. It loads every task file when built (writing none), writes a task's file when the
// task is saved through it, deletes tasks (with their files and, on request, their workspace
// folder) and imports tasks from an export. A file loading skipped is never written over nor
// deleted; temporary files of interrupted writes are removed at loading. The search filter and the date groups are computed
// afresh on every read by the plain rules of task_rules.h.
//
// Thread rule: a main-thread object; every call comes from there, except writeImport and
// importStream, which touch no store and run on a worker so a large import never stalls the
// window. The app's task export and import run on workers of their own, one at a time; their
// progress and end come back to the main thread. Task files
// are written in order by a writer thread of the store's own, so storing a large run never holds
// the window; loading is done at the call, and deleting too unless the task's file is being
// written, when its files and folder go once that write has ended (the call never waits). A file that cannot be read is skipped
// and left on disk; an unknown id changes nothing. A failed write keeps the change in memory and
// the old file whole, and is said: saveFailures() names each task whose file is behind, with the
// reason, until a later write of it succeeds; every write retries them all. A write's outcome
// reaches saveFailures() once the event loop runs, or at waitForWrites(). Destroying the store
// writes whatever is still queued first. A task never outgrows its file: a write that would pass
// the record cap moves the task's largest texts to its own folder of TaskTexts (never into the
// workspace, which the user's commands change), each leaving a note in the conversation, and
// the task in the list takes that form when the write is done; deleting the task removes that
// folder too; one that
// moving cannot bring under the cap fails like any write, the task staying whole in the list.
// Each setter stores the value, emits its signal, and only then writes (when it writes at all).
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/agent_task.h"
#include "model/persistence.h"
#include "platform/file_access.h"
#include "platform/clock.h"
#include "state/notice_text.h"
#include "state/local_calendar.h"
#include "state/task_file_writer.h"
#include "state/task_rules.h"

namespace velta {

// An import's tasks chosen on the main thread, with where their files go.
struct ImportPlan {
  std::vector<AgentTask> tasks;
  std::filesystem::path tasksFolder;
  std::filesystem::path workspacesFolder;
  std::filesystem::path textsFolder;       // where a task that must move texts has them moved
  size_t recordCap = kRecordFileCap;       // the most a task file may take
  size_t alreadyPresent = 0;  // records whose id the list holds
  size_t repeated = 0;        // records whose id an earlier record of the file has
  std::unordered_set<Uuid> workspaceTaken;  // tasks brought without their workspace, another task's folder
  std::unordered_set<Uuid> workspaceOutside;  // tasks brought without their workspace, a folder outside Workspaces
  std::string outsideExample;                 // the first such folder
};

// What an import wrote, and what it could not.
struct ImportWritten {
  std::vector<AgentTask> tasks;  // those whose files were written
  size_t alreadyPresent = 0;
  size_t repeated = 0;
  std::unordered_set<Uuid> workspaceTaken;
  std::unordered_set<Uuid> workspaceOutside;
  std::string outsideExample;
  size_t failed = 0;
  std::string failure;  // the first failure's reason
  size_t messagesGivenIDs = 0;  // tasks whose repeated message ids were given ids of their own
};

// How an import ended, as the user is told.
struct ImportOutcome {
  int added = 0;
  size_t alreadyPresent = 0;  // also ids that reached the list while the files were written
  size_t repeated = 0;
  size_t failed = 0;
  std::string failure;
  size_t workspaceTaken = 0;  // added without a workspace: theirs was another task's folder
  size_t workspaceOutside = 0;  // added without a workspace: theirs lay outside Workspaces
  std::string outsideExample;   // the first of those folders
  size_t messagesGivenIDs = 0;  // added with messages that shared an id given ids of their own
};

// How reading an import's file ended: why it gave nothing (`failure`), or what of it was not read
// (`note`: a cut, records too large or not tasks), both empty when it was read whole. `cancelled`:
// the person stopped it; `notReached` then counts the file's new tasks left out (0 when it was
// stopped before any was written).
struct ImportReadEnd {
  std::string failure;
  std::string note;
  bool cancelled = false;
  size_t notReached = 0;
};

// What an export or import on its worker is told and asked as it goes. `progress` gets the number
// of the task begun (1 for the first) and how many there are (0 while not known); both are safe
// to call from the worker at any rate.
struct TransferWatch {
  std::stop_token stop;  // requested when the person cancels, or the application ends
  std::function<void(size_t done, size_t total)> progress;
  bool stopped() const { return stop.stop_requested(); }
  void tell(size_t done, size_t total) const {
    if (progress) progress(done, total);
  }
};

// The export or import under way, as the window shows it.
struct TransferProgress {
  enum class Kind { exporting, importing };
  Kind kind = Kind::exporting;
  size_t done = 0;   // the task being worked on, 1 for the first; 0 before it
  size_t total = 0;  // 0 while not known: the import's first reading of its file
  bool cancelling = false;
};

// How the app's last task export ended, as the user is told.
struct ExportResult {
  std::string message;
  bool failed = false;
  bool cancelled = false;
};

// Writes the export's file from the tasks, on a worker; stops early, writing nothing, when the
// watch is stopped.
using TaskExporter = std::function<ExportResult(const std::vector<AgentTask>& tasks, const TransferWatch& watch)>;

// An import's file read record by record: `each` gets every task record, in the file's order, one
// at a time, so that the file's size never weighs on memory. It may be read more than once.
using ImportReader = std::function<ImportReadEnd(const std::function<void(AgentTask)>& each)>;

// How the app's last import ended: its outcome, or why its file gave no tasks; `readNote` says
// what of the file was not read.
struct ImportResult {
  std::optional<ImportOutcome> outcome;
  std::string readFailure;
  std::string readNote = {};
  bool cancelled = false;
  size_t notReached = 0;  // cancelled: the file's new tasks not brought in (0: stopped before any)
};

struct TaskStoreOptions {
  const Clock* clock = &SystemClock::instance();  // updatedAt of touched tasks, today's date
  std::optional<LocalCalendar> calendar;          // the system's time zone when absent
  std::string localeName;                         // the search's case rules; ICU's default when empty
  size_t recordCap = kRecordFileCap;              // the most a task file may take
  std::function<void(const Uuid&)> writing;       // see TaskFileWriter: tests hold the writer there
};

class TaskStore final : public QObject {
  Q_OBJECT

 public:
  explicit TaskStore(PersistenceService persistence, TaskStoreOptions options = {}, QObject* parent = nullptr);
  ~TaskStore() override;

  // ---- Published fields.
  // Newest first after loading; later changes keep positions (see update) until an import.
  const std::vector<AgentTask>& tasks() const { return tasks_; }
  void setTasks(std::vector<AgentTask> tasks);
  const std::optional<Uuid>& selectedID() const { return selectedID_; }
  void setSelectedID(std::optional<Uuid> id);
  const std::string& searchText() const { return searchText_; }
  void setSearchText(std::string text);
  const std::optional<std::string>& pendingDraft() const { return pendingDraft_; }
  void setPendingDraft(std::optional<std::string> draft);

  // ---- Operations.
  // The task files loading skipped and left as they are, each with the reason; each was named
  // on standard error when skipped.
  struct SkippedFile {
    std::filesystem::path path;
    std::string reason;
    // The workspace its record names, when it can be read: that folder stays its task's.
    std::optional<std::string> workspacePath = {};
  };
  const std::vector<SkippedFile>& skippedFiles() const { return skippedFiles_; }
  // Why the Tasks folder could not be made or listed at loading (said on standard error then);
  // while it is set no task file is written, each save failing with it.
  const std::optional<std::string>& folderProblem() const { return folderProblem_; }

  // The first task with that id.
  std::optional<AgentTask> task(const Uuid& id) const;
  // Queues the task's file, 0600; `tasks` is not touched.
  void save(const AgentTask& task);
  // The tasks whose latest change could not be written, by id, with the reason.
  const std::map<Uuid, std::string>& saveFailures() const { return saveFailures_; }
  // Waits until every queued file is written, with saveFailures() brought up to date.
  void waitForWrites();
  // Writes every task still in saveFailures() again and waits; whether none is left.
  bool retryFailedSaves();
  // Replaces the listed task of the same id in place and queues its file; touch sets updatedAt to now.
  void update(AgentTask task, bool touch);
  // A title trimmed of white space and line breaks; a blank one changes nothing. Touches.
  void rename(const Uuid& id, std::string_view title);
  // Removes the task, every file that held its id and, when asked, its workspace folder as
  // removeWorkspaceFolder does. Clears the selection when it was this task. Never waits on the
  // disk: when the task's file is being written, its files and folder go once that write ends.
  void delete_(const Uuid& id, bool deleteWorkspace);
  // The folder deleting the task with its workspace removes: its workspace, links followed, when
  // that lies strictly inside Workspaces, the app made it for this task (workspaceMadeByApp) and
  // no other task's workspace is, holds or lies in it.
  std::optional<std::filesystem::path> workspaceToRemove(const Uuid& id) const;
  // The workspace folder of `owner` (the task as it was listed), which is being deleted, with
  // everything in it, when it is one workspaceToRemove() would give (the list as it is now,
  // `owner` aside); anything else stays. For a folder that must outlive its task for a moment.
  // The owner's queued writes are dropped; the files go on a BackgroundWork thread once a write
  // of the owner under way has ended, after the call returns. The removal never leaves the folder
  // (removeFolderTree): what is mounted in it stays, and what stayed is said by name through
  // workspaceNotRemoved.
  void removeWorkspaceFolder(const AgentTask& owner);
  // Adds the tasks importableTasks() picks whose files could be written, never over a file in
  // Tasks that was not loaded; re-sorts; the count of added tasks. planImport, writeImport and
  // mergeImported in turn, all here.
  int importTasks(std::vector<AgentTask> incoming);
  // The tasks importableTasks() picks against the list as it is now.
  ImportPlan planImport(std::vector<AgentTask> incoming) const;
  // The ids the list holds now, and the folders an import needs: enough to plan it elsewhere.
  struct ImportBasis {
    std::unordered_set<Uuid> knownIDs;
    std::vector<std::string> workspaces;  // of the tasks here, and folders of deleted ones still going
    std::filesystem::path workspacesFolder;
    std::filesystem::path tasksFolder;
    std::filesystem::path textsFolder;
    size_t recordCap = kRecordFileCap;
  };
  ImportBasis importBasis() const;
  // Any thread: the tasks importableTasks() picks against the basis.
  static ImportPlan planImport(const ImportBasis& basis, std::vector<AgentTask> incoming);
  // Any thread: writes the planned tasks' files, never over a file already there; the tasks whose
  // files were written, and what failed. A task that whole would pass the record cap (an export
  // holds moved texts whole) has them moved as a save moves them, into its own folder of the data
  // folder (never into a workspace), and its file is written before the next task's texts move,
  // so that on a nearly full disk the tasks that fit come in; the task is added in that form.
  // Messages of one task that share an id are given ids of their own first.
  static ImportWritten writeImport(ImportPlan plan);
  // Adds the written tasks whose ids the list still lacks (one hashed look-up each); re-sorts.
  ImportOutcome mergeImported(ImportWritten written);
  // The app's import, whatever window is open or closes meanwhile: on a worker the file is read
  // twice, record by record, first to learn which record of each id is taken, then to plan and
  // write those, a few at a time (importStream, against the list as it is when the import
  // begins); the tasks are merged here. One at a time: false, and nothing done, while one runs.
  // Needs the application's BackgroundWork.
  // One export or import at a time: false, and nothing done, while either runs.
  bool beginImport(ImportReader read);
  // Any thread: what beginImport does on its worker. The written tasks, and how the reading ended.
  // Tasks are written a batch at a time, a batch bounded by the tasks' weight (taskWeight, which
  // counts steps) as well as their number, so memory holds the largest record plus one batch;
  // the progress counts the tasks written. Stopped through `watch` at any point, it ends at a
  // record's bounds: the tasks written stay, each whole, none after them, and the end says how
  // many new tasks were left out. `batchWeight` is the most a batch weighs (tests pass less).
  // When the second reading finds the file changed and nothing was written, that is the failure.
  static std::pair<ImportWritten, ImportReadEnd> importStream(const ImportBasis& basis, const ImportReader& read,
                                                              const TransferWatch* watch = nullptr,
                                                              size_t batchWeight = kImportBatchWeight);
  static constexpr size_t kImportBatchWeight = size_t(32) << 20;
  bool importRunning() const { return importRunning_; }
  // The last finished import; set just before importRunningChanged says it ended.
  const std::optional<ImportResult>& lastImport() const { return lastImport_; }
  // The app's task export of `tasks` (the list as it is when the person asked), written by
  // `exporter` on a worker, whatever window closes meanwhile; false, and nothing done, while an
  // export or import runs.
  bool beginExport(std::vector<AgentTask> tasks, TaskExporter exporter);
  bool exportRunning() const { return exportRunning_; }
  // The last finished export; set just before exportRunningChanged says it ended.
  const std::optional<ExportResult>& lastExport() const { return lastExport_; }
  // The export or import under way, none when neither runs.
  const std::optional<TransferProgress>& transfer() const { return transfer_; }
  // Asks the one under way to stop; it ends as its kind's changed signal says, cancelled.
  void cancelTransfer();

  // ---- Derived on every read; views into `tasks`, valid until it next changes.
  TaskRefs filteredTasks() const;
  std::vector<SidebarGroup> sidebarGroups() const;

  // What an earlier run of the app began and was killed before finishing, finished now: moved
  // texts no task names are removed (removeUnnamedTexts; the folders of unknown ids stay while a
  // task file was left aside at loading), and a workspace folder whose "Delete Task & Workspace"
  // was cut short is removed as that deletion would have removed it, unless a task uses it again
  // (what stays is said through workspaceNotRemoved). Each removal is named on standard error.
  // Call once, after loading and before any task is saved; nothing is done while the Tasks folder
  // could not be read.
  void sweepLeftovers();

  std::filesystem::path tasksFolder() const { return persistence_.rootDirectory() / "Tasks"; }
  // Where the app records work under way that a kill would leave half-done (exports being written,
  // workspace folders being removed), one file each, so that the next start finishes it.
  std::filesystem::path unfinishedFolder() const { return persistence_.rootDirectory() / "Unfinished"; }
  // Where the tasks' moved texts and runs' steps are kept, a folder per task (task_texts.h).
  std::filesystem::path textsFolder() const { return velta::textsFolder(persistence_); }
  // The file the task is written to: Tasks/<id>.json, unless loading skipped a file of that name,
  // which is then never written over; the task goes to the file it was loaded from instead.
  std::filesystem::path taskFilePath(const Uuid& id) const;

 signals:
  void tasksChanged();
  void selectedIDChanged();
  void searchTextChanged();
  void pendingDraftChanged();
  void saveFailuresChanged();
  void importRunningChanged();
  void exportRunningChanged();
  // transfer() began, moved on, began cancelling or ended.
  void transferChanged();
  // A deleted task's workspace folder, or part of it, stayed: the folder, and what stayed with why
  // ("<path> (<reason>)", joined by "; ").
  void workspaceNotRemoved(const QString& folder, const QString& reason);

 private:
  void load();
  bool isSkipped(const std::filesystem::path& path) const;
  void finishImport(ImportResult result);
  void finishExport(ExportResult result);
  // Sets transfer() and its stop; the watch its worker reports through.
  TransferWatch startTransfer(TransferProgress::Kind kind, size_t total);
  // Queues the task's file and those of the tasks still behind.
  void writeTaskFile(const AgentTask& task);
  // Brings saveFailures() in step with the writes ended; emits when a task fell behind or caught up.
  void takeWriteResults();
  // Puts the runs whose long texts a write moved to the workspace in place of the task's; whether any was.
  bool takeMovedTexts(const Uuid& id, std::vector<TaskMessage> moved);
  // The workspace of `owner` when it lies strictly inside Workspaces, the app made it for that
  // task and no task but `owner` uses it.
  std::optional<std::filesystem::path> freeWorkspace(const AgentTask& owner) const;
  // Drops the queued writes of `id`; once no write of it is under way (at once when none is)
  // removes `files` and, `withTexts`, the task's folder of moved texts, and `folder` with
  // everything in it on a BackgroundWork thread.
  void removeAfterWrites(const Uuid& id, std::vector<std::filesystem::path> files,
                         std::optional<std::filesystem::path> folder, bool withTexts);

  std::vector<AgentTask> tasks_;
  std::optional<Uuid> selectedID_;
  std::string searchText_;
  std::optional<std::string> pendingDraft_;

  const PersistenceService persistence_;
  const Clock* clock_;
  LocalCalendar calendar_;
  std::string localeName_;
  // Files that held each id at loading besides the canonical one; removed with the task.
  std::map<Uuid, std::vector<std::filesystem::path>> filesByID_;
  std::map<Uuid, std::string> saveFailures_;
  std::vector<SkippedFile> skippedFiles_;
  std::optional<std::string> folderProblem_;
  bool importRunning_ = false;
  std::optional<ImportResult> lastImport_;
  bool exportRunning_ = false;
  std::optional<ExportResult> lastExport_;
  std::optional<TransferProgress> transfer_;
  std::shared_ptr<std::stop_source> transferStop_;
  uint64_t transferNumber_ = 0;  // progress posted by an earlier one is dropped
  size_t recordCap_;
  std::vector<std::string> leavingFolders_;  // workspaces of deleted tasks, removed or going
  std::unique_ptr<TaskFileWriter> writer_;  // last: it goes first, finishing its queue
};

// One line per task of saveFailures(): "“<title>” (<file>): <reason>".
std::string unsavedTasksText(const TaskStore& store);

// One line per skipped file: "<path>: <reason>".
std::string skippedFilesText(const TaskStore& store);

// The window's notices of the tasks that could not be saved and of the files left aside at
// loading: each counts its items and shows the first few.
Notice unsavedTasksNotice(const TaskStore& store);
Notice skippedFilesNotice(const TaskStore& store);

// "Exporting task 3 of 12…", "Reading the file: 40 tasks so far…", "Cancelling the import…".
std::string transferProgressText(const TransferProgress& progress);

// When the app ends: tries the unsaved tasks once more; any still unsaved are named on standard
// error and the exit status becomes 1 (when it was 0).
int exitStatusAfterSaving(TaskStore& store, int status);

}  // namespace velta
