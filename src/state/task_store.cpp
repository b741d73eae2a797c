#include "state/task_store.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "model/json_coding.h"
#include "platform/atomic_file.h"
#include "platform/error_line.h"
#include "platform/file_access.h"
#include "platform/folder_removal.h"
#include "platform/text.h"
#include "platform/file_error.h"
#include "state/background_work.h"
#include "state/store_file.h"
#include "state/task_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>

namespace velta {

namespace fs = std::filesystem;

TaskStore::TaskStore(PersistenceService persistence, TaskStoreOptions options, QObject* parent)
    : QObject(parent),
      persistence_(std::move(persistence)),
      clock_(options.clock),
      calendar_(options.calendar ? *options.calendar : LocalCalendar::system()),
      localeName_(std::move(options.localeName)),
      recordCap_(options.recordCap),
      writer_(std::make_unique<TaskFileWriter>(persistence_, [this] {
            QMetaObject::invokeMethod(this, [this] { takeWriteResults(); }, Qt::QueuedConnection);
          },
          options.recordCap, std::move(options.writing))) {
  load();
}

// The writer, the last member, goes first and finishes what is queued; its news posted to the
// store is dropped with it.
TaskStore::~TaskStore() = default;

void TaskStore::load() {
  try {
    createDirectories(tasksFolder(), 0700);
  } catch (const std::exception& error) {
    folderProblem_ = error.what();
  }
  std::vector<LoadedTaskFile> files;
  std::unordered_set<Uuid> namingWorkspace;  // tasks with notes an older version wrote
  std::error_code ec;
  for (fs::directory_iterator it(tasksFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (isInterruptedWrite(path.filename().string(), ".json")) {
      // Only the store writes such names here, and none is being written before it exists.
      std::error_code removeError;
      fs::remove(path, removeError);
      continue;
    }
    if (path.extension() != ".json") continue;
    // Unreadable or undecodable: skipped, named, and left where it is.
    std::string reason;
    std::string text;
    try {
      text = readWholeFile(path, kRecordFileCap, FinalLink::refuse);
      if (auto task = decodeTaskFile(text)) {
        // Also a task stored during a run: loading gives it that run's steps from its transcript,
        // whose cuts name the workspace.
        if (text.find(kOlderNotesPlace) != std::string::npos || settledStatus(task->status) != task->status)
          namingWorkspace.insert(task->id);
        files.push_back({path, std::move(*task)});
        continue;
      }
      reason = "not a task record";
    } catch (const std::exception& error) {
      reason = error.what();
    }
    writeErrorLine("Task file skipped: " + path.string() + ": " + reason);
    skippedFiles_.push_back({path, std::move(reason), workspaceNamedIn(text)});
  }
  if (ec && !folderProblem_) folderProblem_ = "cannot list " + tasksFolder().string() + ": " + ec.message();
  // The tasks' moved texts are part of them: a TaskTexts that cannot be reached would fail every
  // save that moves texts and hide every moved text, so nothing is written until it can be.
  if (auto problem = textsFolderProblem(textsFolder()); problem && !folderProblem_) folderProblem_ = std::move(*problem);
  // Nothing is being written yet: a temporary file there is one a killed save left.
  removeInterruptedTextWrites(textsFolder());
  if (folderProblem_) {
    // An empty list would say there are no tasks: it says the folder could not be read instead.
    writeErrorLine("Task folder unreadable: " + *folderProblem_);
    files.clear();
  }
  LoadedTasks loaded = mergeLoadedTasks(std::move(files));
  // What an older version left in a workspace is copied beside the task now, not at its next
  // save: a `git clean -fdx` there would take it before the task changes again.
  if (!folderProblem_) {
    for (const AgentTask& task : loaded.tasks)
      if (namingWorkspace.contains(task.id)) copyOlderMovedFiles(task, textsFolder());
  }
  filesByID_ = std::move(loaded.filesByID);
  setTasks(std::move(loaded.tasks));
}

void TaskStore::setTasks(std::vector<AgentTask> tasks) {
  tasks_ = std::move(tasks);
  emit tasksChanged();
}

void TaskStore::setSelectedID(std::optional<Uuid> id) {
  selectedID_ = id;
  emit selectedIDChanged();
}

void TaskStore::setSearchText(std::string text) {
  searchText_ = std::move(text);
  emit searchTextChanged();
}

void TaskStore::setPendingDraft(std::optional<std::string> draft) {
  pendingDraft_ = std::move(draft);
  emit pendingDraftChanged();
}

std::optional<AgentTask> TaskStore::task(const Uuid& id) const {
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const AgentTask& t) { return t.id == id; });
  if (it == tasks_.end()) return std::nullopt;
  return *it;
}

bool TaskStore::isSkipped(const fs::path& path) const {
  return std::any_of(skippedFiles_.begin(), skippedFiles_.end(), [&](const SkippedFile& file) { return file.path == path; });
}

fs::path TaskStore::taskFilePath(const Uuid& id) const {
  fs::path path = tasksFolder() / taskFileName(id);
  if (!isSkipped(path)) return path;
  // The file of that name could not be read: it stays as it is, and the task is written where
  // it was loaded from instead, or beside it.
  if (auto it = filesByID_.find(id); it != filesByID_.end() && !it->second.empty()) return it->second.front();
  for (int n = 1;; ++n) {
    fs::path other = tasksFolder() / (id.toString() + "." + std::to_string(n) + ".json");
    if (!isSkipped(other)) return other;
  }
}

void TaskStore::writeTaskFile(const AgentTask& task) {
  if (folderProblem_) {
    // Nothing is written where the folder could not be read (a drive not mounted under a link,
    // a file in its place): the change stays in the app, said like any failed save.
    saveFailures_.insert_or_assign(task.id, "the task folder could not be read: " + *folderProblem_);
    QMetaObject::invokeMethod(this, [this] { emit saveFailuresChanged(); }, Qt::QueuedConnection);
    return;
  }
  writer_->write(taskFilePath(task.id), task);
  // Files left behind by earlier failures are written again with every change.
  for (const auto& [id, reason] : saveFailures_) {
    if (id == task.id) continue;
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const AgentTask& t) { return t.id == id; });
    if (it != tasks_.end()) writer_->write(taskFilePath(id), *it);
  }
}

void TaskStore::takeWriteResults() {
  bool changed = false;
  bool tasksMoved = false;
  for (TaskFileWriter::Result& result : writer_->takeResults()) {
    if (!result.moved.empty()) tasksMoved |= takeMovedTexts(result.id, std::move(result.moved));
    if (!result.failure) {
      changed |= saveFailures_.erase(result.id) > 0;
      continue;
    }
    // Every failed write is news, so that each can be said; the window does not repeat a notice
    // still open.
    saveFailures_.insert_or_assign(result.id, std::move(*result.failure));
    changed = true;
  }
  if (tasksMoved) emit tasksChanged();
  if (changed) emit saveFailuresChanged();
}

bool TaskStore::takeMovedTexts(const Uuid& id, std::vector<TaskMessage> moved) {
  auto task = std::find_if(tasks_.begin(), tasks_.end(), [&](const AgentTask& t) { return t.id == id; });
  if (task == tasks_.end()) return false;
  // A finished run's message never changes again, so the file's form of it is the one to keep.
  bool taken = false;
  for (TaskMessage& message : moved) {
    auto it = std::find_if(task->messages.begin(), task->messages.end(), [&](const TaskMessage& m) { return m.id == message.id; });
    if (it == task->messages.end()) continue;
    *it = std::move(message);
    taken = true;
  }
  return taken;
}

void TaskStore::waitForWrites() {
  writer_->waitUntilIdle();
  takeWriteResults();
}

bool TaskStore::retryFailedSaves() {
  waitForWrites();
  if (saveFailures_.empty()) return true;
  for (const AgentTask& task : tasks_) {
    if (saveFailures_.count(task.id)) {
      writeTaskFile(task);  // retries the others too
      break;
    }
  }
  waitForWrites();
  return saveFailures_.empty();
}

void TaskStore::save(const AgentTask& task) { writeTaskFile(task); }

void TaskStore::update(AgentTask task, bool touch) {
  if (touch) task.updatedAt = clock_->now();
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const AgentTask& t) { return t.id == task.id; });
  if (it == tasks_.end()) return;
  *it = std::move(task);
  emit tasksChanged();
  writeTaskFile(*it);
}

void TaskStore::rename(const Uuid& id, std::string_view title) {
  auto current = task(id);
  if (!current) return;
  std::string trimmed = trimWhitespaceAndNewlines(title);
  if (trimmed.empty()) return;
  current->title = std::move(trimmed);
  update(std::move(*current), true);
}

void TaskStore::delete_(const Uuid& id, bool deleteWorkspace) {
  auto current = task(id);
  if (!current) return;
  // Judged while the task is listed: a folder another task uses stays.
  std::optional<fs::path> folder = deleteWorkspace ? workspaceToRemove(id) : std::nullopt;
  std::erase_if(tasks_, [&](const AgentTask& t) { return t.id == id; });
  emit tasksChanged();
  if (saveFailures_.erase(id) > 0) emit saveFailuresChanged();
  std::vector<fs::path> files;
  // A file of that name loading left aside stays, and so do the moved texts it may name.
  const bool fileLeftAside = isSkipped(tasksFolder() / taskFileName(id));
  if (!fileLeftAside) files.push_back(tasksFolder() / taskFileName(id));
  if (auto it = filesByID_.find(id); it != filesByID_.end()) {
    files.insert(files.end(), it->second.begin(), it->second.end());
    filesByID_.erase(it);
  }
  if (folder) leavingFolders_.push_back(folder->string());
  // A write under way would bring the file back, and may be moving long texts into the
  // workspace: both go once it has ended, without the window waiting for it.
  removeAfterWrites(id, std::move(files), std::move(folder), !fileLeftAside);
  if (selectedID_ == id) setSelectedID(std::nullopt);
}

std::optional<fs::path> TaskStore::freeWorkspace(const AgentTask& owner) const {
  if (!owner.workspacePath) return std::nullopt;
  auto folder = resolvedInsideWorkspaces(*owner.workspacePath, persistence_.workspacesDirectory());
  if (!folder || !workspaceMadeByApp(owner, *folder, persistence_.workspacesDirectory())) return std::nullopt;
  TakenFolders others;
  for (const AgentTask& other : tasks_) {
    if (other.id == owner.id || !other.workspacePath) continue;
    if (auto used = realFolder(*other.workspacePath)) others.add(*used);
  }
  for (const SkippedFile& skipped : skippedFiles_) {
    if (!skipped.workspacePath) continue;
    if (auto used = realFolder(*skipped.workspacePath)) others.add(*used);
  }
  if (others.overlaps(folder->lexically_normal())) return std::nullopt;
  return folder;
}

std::optional<fs::path> TaskStore::workspaceToRemove(const Uuid& id) const {
  auto current = task(id);
  if (!current) return std::nullopt;
  return freeWorkspace(*current);
}

void TaskStore::removeWorkspaceFolder(const AgentTask& owner) {
  // Only a folder that really lies inside Workspaces once every link is followed, that the app
  // made for this task, and that no other task uses.
  auto folder = freeWorkspace(owner);
  if (!folder) return;
  leavingFolders_.push_back(folder->string());
  removeAfterWrites(owner.id, {}, std::move(folder), false);
}

namespace {

constexpr std::string_view kRemovalRecord = "removal-";

// Records that `folder` is being removed, before anything of it is: a kill midway leaves the
// record, and the next start finishes the removal. Empty when it cannot be written (the removal
// goes on unrecorded, as it did before records were kept).
fs::path recordRemoval(const fs::path& unfinished, const fs::path& folder) {
  try {
    createDirectories(unfinished, 0700);
    const fs::path record = unfinished / (std::string(kRemovalRecord) + Uuid::random().toString());
    writeFileAtomically(record, folder.string(), 0600);
    return record;
  } catch (const std::exception& error) {
    writeErrorLine("The removal of " + folder.string() + " is not recorded: " + error.what());
    return {};
  }
}

// The record is done with; so is its folder once it holds nothing.
void dropRecord(const fs::path& record) {
  if (record.empty()) return;
  ::unlink(record.c_str());
  ::rmdir(record.parent_path().c_str());
}

// Removes `folder`, reached from `base` one name at a time and never left, on a worker (a
// workspace may hold many thousands of files), then its record; `done`, when given, is said on
// standard error. What will not go is said by name through the store: the person asked for it
// and would otherwise think it gone.
void removeRecordedFolder(QPointer<TaskStore> store, fs::path folder, fs::path base, fs::path record, std::string done) {
  BackgroundWork::instance().start([=](std::stop_token) {
    const std::vector<LeftBehind> left = removeFolderTree(base, folder.lexically_normal().lexically_relative(base));
    dropRecord(record);
    if (!done.empty()) writeErrorLine(done);
    if (left.empty()) return;
    BackgroundWork::post(store, [folder, what = leftBehindText(left)](TaskStore& tasks) {
      emit tasks.workspaceNotRemoved(QString::fromStdString(folder.string()), QString::fromStdString(what));
    });
  });
}

}  // namespace

void TaskStore::removeAfterWrites(const Uuid& id, std::vector<fs::path> files, std::optional<fs::path> folder,
                                  bool withTexts) {
  // The task's moved texts go with its file: nothing else names them.
  auto removeFiles = [files = std::move(files), texts = withTexts ? std::optional(textsFolder()) : std::nullopt,
                      name = id.toString()] {
    std::error_code ec;
    for (const fs::path& file : files) fs::remove(file, ec);
    if (texts) removeFolderTree(*texts, name);
  };
  if (folder) BackgroundWork::instance();  // made here, on the main thread, for the writer to post to
  // The folder is reached from Workspaces as judged now, one name at a time, and never left.
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(persistence_.workspacesDirectory(), ec).lexically_normal();
  // Recorded before anything goes: a kill midway is finished at the next start.
  const fs::path record = folder ? recordRemoval(unfinishedFolder(), *folder) : fs::path();
  auto removeFolder = [folder = std::move(folder), base, record, store = QPointer<TaskStore>(this)] {
    if (folder) removeRecordedFolder(store, *folder, base, record, {});
  };
  const bool idle = writer_->forget(id, [removeFiles, removeFolder] {
    removeFiles();  // on the writer's thread, before it writes anything else
    BackgroundWork::postAlways(removeFolder);
  });
  if (!idle) return;
  removeFiles();
  removeFolder();
}

void TaskStore::sweepLeftovers() {
  if (folderProblem_) return;
  for (const fs::path& file : removeUnnamedTexts(textsFolder(), tasks_, !skippedFiles_.empty()))
    writeErrorLine("Removed " + file.string() + ", which no task names: an earlier save or import of the app was cut short.");

  std::error_code ec;
  std::vector<fs::path> records;
  for (fs::directory_iterator it(unfinishedFolder(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kRemovalRecord)) records.push_back(it->path());
  if (records.empty()) return;
  const fs::path base = fs::weakly_canonical(persistence_.workspacesDirectory(), ec).lexically_normal();
  TakenFolders taken;
  for (const AgentTask& task : tasks_)
    if (task.workspacePath)
      if (auto used = realFolder(*task.workspacePath)) taken.add(*used);
  for (const SkippedFile& skipped : skippedFiles_)
    if (skipped.workspacePath)
      if (auto used = realFolder(*skipped.workspacePath)) taken.add(*used);
  for (const fs::path& record : records) {
    std::string named;
    try {
      named = readWholeFile(record, 64 * 1024, FinalLink::refuse);
    } catch (const std::exception&) {
    }
    // Only a folder still strictly inside Workspaces that no task uses: a task that kept it (the
    // app ended before the task was deleted) keeps it.
    const std::optional<fs::path> folder =
        named.empty() ? std::nullopt : resolvedInsideWorkspaces(named, persistence_.workspacesDirectory());
    std::error_code missing;
    if (!folder || taken.overlaps(folder->lexically_normal()) || !fs::exists(*folder, missing)) {
      dropRecord(record);
      continue;
    }
    leavingFolders_.push_back(folder->string());
    removeRecordedFolder(this, *folder, base, record,
                         "Finished deleting the workspace folder " + folder->string() +
                             ", whose deletion an earlier run of the app had begun.");
  }
}

int TaskStore::importTasks(std::vector<AgentTask> incoming) {
  return mergeImported(writeImport(planImport(std::move(incoming)))).added;
}

ImportPlan TaskStore::planImport(std::vector<AgentTask> incoming) const { return planImport(importBasis(), std::move(incoming)); }

TaskStore::ImportBasis TaskStore::importBasis() const {
  ImportBasis basis{{}, {}, persistence_.workspacesDirectory(), tasksFolder(), textsFolder(), recordCap_};
  basis.knownIDs.reserve(tasks_.size());
  for (const AgentTask& task : tasks_) {
    basis.knownIDs.insert(task.id);
    if (task.workspacePath) basis.workspaces.push_back(*task.workspacePath);
  }
  // A deleted task's folder may still be going: no imported task is given it.
  basis.workspaces.insert(basis.workspaces.end(), leavingFolders_.begin(), leavingFolders_.end());
  // Nor the folder of a task whose file is left aside.
  for (const SkippedFile& skipped : skippedFiles_)
    if (skipped.workspacePath) basis.workspaces.push_back(*skipped.workspacePath);
  return basis;
}

ImportPlan TaskStore::planImport(const ImportBasis& basis, std::vector<AgentTask> incoming) {
  const size_t count = incoming.size();
  const size_t present = size_t(std::count_if(incoming.begin(), incoming.end(), [&](const AgentTask& t) { return basis.knownIDs.contains(t.id); }));
  // The folders are resolved here, off the window's thread.
  TakenFolders taken;
  for (const std::string& path : basis.workspaces)
    if (auto folder = realFolder(path)) taken.add(*folder);
  ImportPlan plan;
  for (const AgentTask& task : incoming) {
    if (!task.workspacePath || basis.knownIDs.contains(task.id)) continue;
    if (!resolvedInsideWorkspaces(*task.workspacePath, basis.workspacesFolder)) {
      plan.outsideExample = *task.workspacePath;
      break;
    }
  }
  plan.tasks = importableTasks(basis.knownIDs, std::move(incoming), basis.workspacesFolder, std::move(taken),
                               &plan.workspaceTaken, &plan.workspaceOutside);
  plan.tasksFolder = basis.tasksFolder;
  plan.workspacesFolder = basis.workspacesFolder;
  plan.textsFolder = basis.textsFolder;
  plan.recordCap = basis.recordCap;
  plan.alreadyPresent = present;
  plan.repeated = count - present - plan.tasks.size();
  return plan;
}

namespace {

// What moving an imported task's texts made: removed again when its file is not written.
struct MovedForImport {
  std::vector<fs::path> files;
  void undo() { removeMovedFiles(files); }
};

// The file text of `task` once the texts that take it past `cap` are moved as a save moves them,
// into the task's own folder of the data folder: an import makes no workspace.
std::string movedForImport(AgentTask& task, size_t bytes, size_t cap, const fs::path& textsFolder, MovedForImport& made) {
  std::string notMoved;
  movedToStore(task, textsFolder, bytes, cap, &notMoved, &made.files);
  std::string text = encodeJSONFile(task.toJSON());
  if (text.size() > cap) {
    throw FileError("“" + task.title + "” would take " + std::to_string(text.size()) + " bytes, more than the " +
                        capText(cap) + " a task may hold" +
                        (notMoved.empty() ? "" : "; its long texts could not be moved out: " + notMoved),
                    TaskTexts(textsFolder, task.id).folder(), EFBIG);
  }
  return text;
}

}  // namespace

ImportWritten TaskStore::writeImport(ImportPlan plan) {
  ImportWritten result;
  result.alreadyPresent = plan.alreadyPresent;
  result.repeated = plan.repeated;
  result.workspaceTaken = std::move(plan.workspaceTaken);
  result.workspaceOutside = std::move(plan.workspaceOutside);
  result.outsideExample = std::move(plan.outsideExample);
  auto fail = [&](std::string reason) {
    ++result.failed;
    if (result.failure.empty()) result.failure = std::move(reason);
  };
  std::vector<AgentTask> candidates;
  std::vector<NewFile> files;
  std::vector<MovedForImport> moved;  // by candidate: what goes again when its file is not written
  // One flush for many small tasks; a task whose file could not be written would vanish at the
  // next start, so it is not added.
  auto writeFiles = [&] {
    std::vector<std::string> reasons;
    const std::vector<bool> written = writeNewFilesAtomically(files, 0600, &reasons);
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (written[i]) {
        result.tasks.push_back(std::move(candidates[i]));
        continue;
      }
      moved[i].undo();
      if (reasons[i].empty()) {  // a file of that name is already there
        fail("cannot write " + files[i].path.string() + ": " + std::strerror(EEXIST));
      } else {
        fail(reasons[i]);
      }
    }
    candidates.clear();
    files.clear();
    moved.clear();
  };
  for (AgentTask& task : plan.tasks) {
    // A file already there is one the store could not load: it is the user's and stays whole.
    const fs::path path = plan.tasksFolder / taskFileName(task.id);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
      fail(path.string() + " is in the way (a file of that task the app could not read)");
      continue;
    }
    if (giveRepeatedMessageIDsTheirOwn(task)) ++result.messagesGivenIDs;
    MovedForImport made;
    try {
      std::string text = encodeJSONFile(task.toJSON());
      if (text.size() > plan.recordCap) {
        // Written at once, before another task's texts take the room its file needs.
        writeFiles();
        text = movedForImport(task, text.size(), plan.recordCap, plan.textsFolder, made);
      }
      requireRecordSize(text, path);
      files.push_back({path, std::move(text)});
    } catch (const std::exception& error) {
      made.undo();
      fail(error.what());
      continue;
    }
    candidates.push_back(std::move(task));
    const bool alone = !made.files.empty();
    moved.push_back(std::move(made));
    if (alone) writeFiles();
  }
  writeFiles();
  return result;
}

ImportOutcome TaskStore::mergeImported(ImportWritten written) {
  ImportOutcome outcome{0, written.alreadyPresent, written.repeated, written.failed, std::move(written.failure), 0};
  outcome.messagesGivenIDs = written.messagesGivenIDs;
  if (!written.workspaceOutside.empty()) outcome.outsideExample = std::move(written.outsideExample);
  std::unordered_set<Uuid> known;
  known.reserve(tasks_.size() + written.tasks.size());
  for (const AgentTask& task : tasks_) known.insert(task.id);
  for (AgentTask& task : written.tasks) {
    // An id that reached the list while the files were written keeps the list's task.
    if (!known.insert(task.id).second) {
      ++outcome.alreadyPresent;
      continue;
    }
    if (written.workspaceTaken.contains(task.id)) ++outcome.workspaceTaken;
    if (written.workspaceOutside.contains(task.id)) ++outcome.workspaceOutside;
    tasks_.push_back(std::move(task));
    ++outcome.added;
  }
  sortNewestFirst(tasks_);
  emit tasksChanged();
  return outcome;
}

TransferWatch TaskStore::startTransfer(TransferProgress::Kind kind, size_t total) {
  transfer_ = TransferProgress{kind, 0, total, false};
  transferStop_ = std::make_shared<std::stop_source>();
  const uint64_t number = ++transferNumber_;
  // The worker may report per record: only the latest figures cross, one post at a time.
  struct Latest {
    std::atomic<size_t> done{0};
    std::atomic<size_t> total{0};
    std::atomic<bool> posted{false};
  };
  auto latest = std::make_shared<Latest>();
  QPointer<TaskStore> self(this);
  emit transferChanged();
  return {transferStop_->get_token(), [latest, self, number](size_t done, size_t total) {
            latest->done = done;
            latest->total = total;
            if (latest->posted.exchange(true)) return;
            BackgroundWork::post(self, [latest, number](TaskStore& store) {
              latest->posted = false;
              if (!store.transfer_ || store.transferNumber_ != number) return;
              store.transfer_->done = latest->done;
              store.transfer_->total = latest->total;
              emit store.transferChanged();
            });
          }};
}

void TaskStore::cancelTransfer() {
  if (!transfer_ || transfer_->cancelling) return;
  transfer_->cancelling = true;
  transferStop_->request_stop();
  emit transferChanged();
}

namespace {

// The worker's stop: the person's cancel, or the application ending (its threads are stopped
// and joined then, and a backup never holds up the end).
void runTransfer(std::shared_ptr<std::stop_source> stop, std::function<void()> work, std::stop_token appStop) {
  std::stop_callback forward(appStop, [stop] { stop->request_stop(); });
  work();
}

}  // namespace

bool TaskStore::beginImport(ImportReader read) {
  // A second import beside the first would write the same files and report them in the way.
  if (importRunning_ || exportRunning_) return false;
  importRunning_ = true;
  emit importRunningChanged();
  if (folderProblem_) {
    finishImport({std::nullopt, "Import failed \u2014 the task folder could not be read: " + *folderProblem_ + "."});
    return true;
  }
  TransferWatch watch = startTransfer(TransferProgress::Kind::importing, 0);
  // Which ids are new is decided against the list as it is now; the merge skips an id that
  // reaches the list meanwhile.
  QPointer<TaskStore> self(this);
  BackgroundWork::instance().start([self, basis = importBasis(), read = std::move(read), watch,
                                    stop = transferStop_](std::stop_token appStop) {
    auto done = std::make_shared<std::pair<ImportWritten, ImportReadEnd>>();
    runTransfer(stop, [&] {
      try {
        *done = importStream(basis, read, &watch);
      } catch (const std::exception& error) {
        // Never left running: Quit waits for its end. What it wrote before stays on disk and is
        // listed at the next start.
        done->first = {};
        done->second = {"Import failed \u2014 " + std::string(error.what()) + ".", {}};
      }
    }, appStop);
    BackgroundWork::post(self, [done](TaskStore& store) {
      if (!done->second.failure.empty()) {
        store.finishImport({std::nullopt, std::move(done->second.failure)});
        return;
      }
      ImportOutcome outcome = store.mergeImported(std::move(done->first));
      store.finishImport({std::move(outcome), {}, std::move(done->second.note), done->second.cancelled,
                          done->second.notReached});
    });
  });
  return true;
}

bool TaskStore::beginExport(std::vector<AgentTask> tasks, TaskExporter exporter) {
  if (importRunning_ || exportRunning_) return false;
  exportRunning_ = true;
  emit exportRunningChanged();
  TransferWatch watch = startTransfer(TransferProgress::Kind::exporting, tasks.size());
  QPointer<TaskStore> self(this);
  BackgroundWork::instance().start([self, tasks = std::move(tasks), exporter = std::move(exporter), watch,
                                    stop = transferStop_](std::stop_token appStop) {
    auto result = std::make_shared<ExportResult>();
    runTransfer(stop, [&] {
      try {
        *result = exporter(tasks, watch);
      } catch (const std::exception& error) {
        *result = {"Export failed \u2014 " + std::string(error.what()) + ".", true, false};
      }
    }, appStop);
    BackgroundWork::post(self, [result](TaskStore& store) { store.finishExport(std::move(*result)); });
  });
  return true;
}

namespace {

// Thrown through the reader when the import is stopped: it leaves at a record's bounds.
struct ImportStopped {};

}  // namespace

std::pair<ImportWritten, ImportReadEnd> TaskStore::importStream(const ImportBasis& basis, const ImportReader& read,
                                                                const TransferWatch* watch, size_t batchWeight) {
  auto stopped = [watch] { return watch != nullptr && watch->stopped(); };
  auto tell = [watch](size_t done, size_t total) {
    if (watch != nullptr) watch->tell(done, total);
  };
  // First reading: which record of each id is taken (the newest, the first on a tie), so that
  // the second can write each task as it comes, never holding the file's tasks at once.
  struct Pick {
    size_t record;
    Date updatedAt;
  };
  std::unordered_map<Uuid, Pick> picks;
  size_t records = 0;
  size_t present = 0;
  ImportReadEnd end;
  try {
    end = read([&](AgentTask task) {
      if (stopped()) throw ImportStopped{};
      if (basis.knownIDs.contains(task.id)) {
        ++present;
      } else if (auto [it, added] = picks.try_emplace(task.id, Pick{records, task.updatedAt}); !added &&
                 task.updatedAt > it->second.updatedAt) {
        it->second = {records, task.updatedAt};
      }
      ++records;
      tell(records, 0);
    });
  } catch (const ImportStopped&) {
    // Nothing is written yet: nothing to keep.
    return {ImportWritten{}, ImportReadEnd{{}, {}, true, 0}};
  }
  ImportWritten total;
  if (!end.failure.empty()) return {std::move(total), std::move(end)};
  total.alreadyPresent = present;
  total.repeated = records - present - picks.size();

  TakenFolders taken;
  for (const std::string& path : basis.workspaces)
    if (auto folder = realFolder(path)) taken.add(*folder);
  // Written a few at a time: one flush for many small tasks, never many large ones in memory. A
  // batch is weighed by what its tasks hold, steps and calls included, not by their texts alone.
  constexpr size_t kBatchTasks = 128;
  ImportPlan batch;
  size_t weight = 0;
  size_t ended = 0;  // tasks written, or failed, so far
  auto flush = [&] {
    if (batch.tasks.empty()) return;
    batch.tasksFolder = basis.tasksFolder;
    batch.workspacesFolder = basis.workspacesFolder;
    batch.textsFolder = basis.textsFolder;
    batch.recordCap = basis.recordCap;
    ImportWritten written = writeImport(std::move(batch));
    ended += written.tasks.size() + written.failed;
    for (AgentTask& task : written.tasks) total.tasks.push_back(std::move(task));
    if (written.failed > 0 && total.failure.empty()) total.failure = std::move(written.failure);
    total.failed += written.failed;
    total.messagesGivenIDs += written.messagesGivenIDs;
    batch = {};
    weight = 0;
    tell(ended, picks.size());
  };
  size_t index = 0;
  tell(0, picks.size());
  ImportReadEnd again;
  bool cancelled = false;
  try {
    again = read([&](AgentTask task) {
      // At every record, picked or not: a long run of records already present is stopped too.
      if (stopped()) throw ImportStopped{};
      const size_t record = index++;
      auto pick = picks.find(task.id);
      if (pick == picks.end() || pick->second.record != record) return;
      const std::optional<std::string> named = task.workspacePath;
      switch (settleImported(task, basis.workspacesFolder, taken)) {
        case ImportedWorkspace::taken:
          total.workspaceTaken.insert(task.id);
          break;
        case ImportedWorkspace::outside:
          total.workspaceOutside.insert(task.id);
          if (total.outsideExample.empty()) total.outsideExample = *named;
          break;
        default:
          break;
      }
      weight += taskWeight(task);
      batch.tasks.push_back(std::move(task));
      if (batch.tasks.size() >= kBatchTasks || weight >= batchWeight) {
        // The person may have stopped it while the batch was read: nothing more is written.
        if (stopped()) throw ImportStopped{};
        flush();
      }
    });
  } catch (const ImportStopped&) {
    cancelled = true;
  }
  // A stop that came once every task was written cancels nothing.
  if ((cancelled || stopped()) && ended < picks.size()) {
    // What was written stays, each task whole; what was read and not written is left out, as
    // the progress, which counts the tasks written, said.
    end.cancelled = true;
    end.notReached = picks.size() - ended;
    return {std::move(total), std::move(end)};
  }
  flush();
  if (!again.failure.empty()) {
    // The file changed between the two readings. Nothing written: that is the failure; else what
    // was written stays, and the change is said.
    if (total.tasks.empty() && total.failed == 0) {
      end.failure = std::move(again.failure);
      return {std::move(total), std::move(end)};
    }
    end.note = end.note.empty() ? again.failure : end.note + " " + again.failure;
  }
  return {std::move(total), std::move(end)};
}

void TaskStore::finishImport(ImportResult result) {
  lastImport_ = std::move(result);
  importRunning_ = false;
  if (transfer_) {
    transfer_.reset();
    emit transferChanged();
  }
  emit importRunningChanged();
}

void TaskStore::finishExport(ExportResult result) {
  lastExport_ = std::move(result);
  exportRunning_ = false;
  transfer_.reset();
  emit transferChanged();
  emit exportRunningChanged();
}

TaskRefs TaskStore::filteredTasks() const { return filterTasks(tasks_, searchText_, localeName_); }

std::vector<SidebarGroup> TaskStore::sidebarGroups() const {
  return groupForSidebar(filteredTasks(), clock_->now(), calendar_);
}

std::string unsavedTasksText(const TaskStore& store) {
  std::string text;
  for (const auto& [id, reason] : store.saveFailures()) {
    auto task = store.task(id);
    if (!text.empty()) text += '\n';
    text += "“" + (task ? task->title : id.toString()) + "” (" + store.taskFilePath(id).string() +
            "): " + reason;
  }
  return text;
}

std::string skippedFilesText(const TaskStore& store) {
  std::string text;
  for (const auto& skipped : store.skippedFiles()) {
    if (!text.empty()) text += '\n';
    text += skipped.path.string() + ": " + skipped.reason;
  }
  return text;
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

Notice unsavedTasksNotice(const TaskStore& store) {
  const size_t count = store.saveFailures().size();
  return listingNotice(count == 1 ? "A task could not be saved." : "Some tasks could not be saved.",
                       counted(count, "task is unsaved:", "tasks are unsaved:"), linesOf(unsavedTasksText(store)),
                       "Their changes are kept while the app runs and saved again with the next change.");
}

Notice skippedFilesNotice(const TaskStore& store) {
  return listingNotice("Some task files could not be loaded.",
                       counted(store.skippedFiles().size(), "file was left aside:", "files were left aside:"),
                       linesOf(skippedFilesText(store)), "They are left as they are; their tasks are not listed.");
}

std::string transferProgressText(const TransferProgress& progress) {
  const bool exporting = progress.kind == TransferProgress::Kind::exporting;
  if (progress.cancelling) return exporting ? "Cancelling the export\u2026" : "Cancelling the import\u2026";
  if (!exporting && progress.total == 0) {
    // The first reading learns which records are new; how many is known only at its end.
    if (progress.done == 0) return "Reading the file\u2026";
    return "Reading the file: " + counted(progress.done, "task", "tasks") + " so far\u2026";
  }
  const std::string verb = exporting ? "Exporting" : "Importing";
  if (progress.done == 0) return verb + "\u2026";
  return verb + " task " + std::to_string(progress.done) + " of " + std::to_string(progress.total) + "\u2026";
}

int exitStatusAfterSaving(TaskStore& store, int status) {
  if (store.retryFailedSaves()) return status;
  writeErrorLine("These tasks could not be saved; their latest changes are lost:");
  std::string text = unsavedTasksText(store);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    writeErrorLine(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return status == 0 ? 1 : status;
}

}  // namespace velta
