#include "state/task_store.h"

#include <algorithm>

#include "model/json_coding.h"
#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/text.h"

namespace velta {

namespace fs = std::filesystem;

TaskStore::TaskStore(PersistenceService persistence, TaskStoreOptions options, QObject* parent)
    : QObject(parent),
      persistence_(std::move(persistence)),
      clock_(options.clock),
      calendar_(options.calendar ? *options.calendar : LocalCalendar::system()),
      localeName_(std::move(options.localeName)) {
  load();
}

void TaskStore::load() {
  try {
    createDirectories(tasksFolder(), 0700);
  } catch (const std::exception&) {
    // Ignored: the listing below then finds nothing.
  }
  std::vector<LoadedTaskFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(tasksFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    try {
      if (auto task = decodeTaskFile(readWholeFile(path, kRecordFileCap, FinalLink::refuse))) files.push_back({path, std::move(*task)});
    } catch (const std::exception&) {
      // Unreadable: skipped and left where it is.
    }
  }
  LoadedTasks loaded = mergeLoadedTasks(std::move(files));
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

bool TaskStore::writeTaskFile(const AgentTask& task) const {
  try {
    // Always 0600: a task's conversation is the user's alone, whatever mode an old file had.
    writeFileAtomicallyWithMode(tasksFolder() / taskFileName(task.id), persistence_.encode(task.toJSON()), 0600);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
  if (deleteWorkspace && current->workspacePath) {
    // Only a folder that really lies inside Workspaces once every link is followed; the
    // resolved folder is removed, and links inside it are removed, not followed.
    if (auto folder = resolvedInsideWorkspaces(*current->workspacePath, persistence_.workspacesDirectory())) {
      std::error_code ec;
      fs::remove_all(*folder, ec);
    }
  }
  std::erase_if(tasks_, [&](const AgentTask& t) { return t.id == id; });
  emit tasksChanged();
  std::error_code ec;
  fs::remove(tasksFolder() / taskFileName(id), ec);
  if (auto it = filesByID_.find(id); it != filesByID_.end()) {
    for (const fs::path& file : it->second) fs::remove(file, ec);
    filesByID_.erase(it);
  }
  if (selectedID_ == id) setSelectedID(std::nullopt);
}

int TaskStore::importTasks(std::vector<AgentTask> incoming) {
  return mergeImported(writeImport(planImport(std::move(incoming))));
}

ImportPlan TaskStore::planImport(std::vector<AgentTask> incoming) const {
  return {importableTasks(tasks_, std::move(incoming), persistence_.workspacesDirectory()), tasksFolder()};
}

std::vector<AgentTask> TaskStore::writeImport(ImportPlan plan) {
  std::vector<AgentTask> candidates;
  std::vector<NewFile> files;
  for (AgentTask& task : plan.tasks) {
    // A file already there is one the store could not load: it is the user's and stays whole.
    const fs::path path = plan.tasksFolder / taskFileName(task.id);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    try {
      files.push_back({path, encodeJSONFile(task.toJSON())});
    } catch (const std::exception&) {
      continue;
    }
    candidates.push_back(std::move(task));
  }
  // One flush for the whole import; a task whose file could not be written would vanish at the
  // next start, so it is not added.
  const std::vector<bool> written = writeNewFilesAtomically(files, 0600);
  std::vector<AgentTask> kept;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (written[i]) kept.push_back(std::move(candidates[i]));
  }
  return kept;
}

int TaskStore::mergeImported(std::vector<AgentTask> written) {
  int added = 0;
  for (AgentTask& task : written) {
    // An id that reached the list while the files were written keeps the list's task.
    if (std::any_of(tasks_.begin(), tasks_.end(), [&](const AgentTask& t) { return t.id == task.id; })) continue;
    tasks_.push_back(std::move(task));
    ++added;
  }
  sortNewestFirst(tasks_);
  emit tasksChanged();
  return added;
}

TaskRefs TaskStore::filteredTasks() const { return filterTasks(tasks_, searchText_, localeName_); }

std::vector<SidebarGroup> TaskStore::sidebarGroups() const {
  return groupForSidebar(filteredTasks(), clock_->now(), calendar_);
}

}  // namespace velta
