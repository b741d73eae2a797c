/*
 * Turns task files and imported tasks into tasks the app can hold, and works out which folders
 * they may claim and how a list of them is shown. For loaded files, mergeLoadedTasks picks one
 * winner per id, rebuilds a run that was cut off from the workspace's transcript, then settles the
 * status; that order matters, since the unsettled status is the sign that a run was under way. For
 * imports, importableTasks drops known ids and duplicates first and then lets settleImported check
 * each workspace against the Workspaces folder and the folders already taken. The list functions
 * hand out pointers into the caller's tasks. Nothing here keeps state between calls.
 */
#include "state/task_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "model/json_coding.h"
#include "platform/text.h"
#include "runtime/transcript.h"
#include "state/text_match.h"

namespace velta {

namespace fs = std::filesystem;

// mergeLoadedTasks compares names with this one to settle a tie, so a change here also changes
// which of two equally new files wins.
std::string taskFileName(const Uuid& id) { return id.toString() + ".json"; }

// Text that does not decode gives none. Only DecodingError is turned into that; another exception
// goes on to the caller.
std::optional<AgentTask> decodeTaskFile(std::string_view text) {
  try {
    return AgentTask::fromJSON(decodeJSONText(text));
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// The statuses that need a live run become idle, the others stay. addInterruptedRun relies on
// this: a status that settling would change means a run was under way when the task was stored.
AgentTaskStatus settledStatus(AgentTaskStatus status) {
  switch (status) {
    case AgentTaskStatus::planning:
    case AgentTaskStatus::running:
    case AgentTaskStatus::awaitingApproval:
    case AgentTaskStatus::awaitingInput:
      return AgentTaskStatus::idle;
    case AgentTaskStatus::idle:
    case AgentTaskStatus::done:
    case AgentTaskStatus::failed:
      break;
  }
  return status;
}

// True when the run completed and its last step is a completed one without tool calls, so that
// step is the answer itself. A run without steps, or one ending in a tool call, gives false.
bool endsWithAnswerStep(const TaskMessage& message) {
  if (!message.steps || message.steps->empty()) return false;
  const AgentStep& last = message.steps->back();
  return message.outcome && message.outcome->kind == AgentRunOutcome::Kind::completed &&
         last.toolInvocations.empty() && last.status == AgentStepStatus::completed;
}

// The message text and task status a finished run leaves. A cancelled run falls out of the switch
// to a fixed text, its own outcome text unused; a stopped one keeps its text behind the prefix and
// leaves the task idle, not failed.
RunEnding runEnding(const AgentRunOutcome& outcome) {
  switch (outcome.kind) {
    case AgentRunOutcome::Kind::completed:
      return {outcome.text, AgentTaskStatus::done};
    case AgentRunOutcome::Kind::failed:
      return {outcome.text, AgentTaskStatus::failed};
    case AgentRunOutcome::Kind::stoppedByUser:
      return {std::string(kStoppedRunPrefix) + outcome.text, AgentTaskStatus::idle};
    case AgentRunOutcome::Kind::cancelled:
      break;
  }
  return {"Run cancelled.", AgentTaskStatus::idle};
}

namespace {

// Whether a stored run of the task holds one of `steps` (by id).
bool holdsAnyStep(const AgentTask& task, const std::vector<AgentStep>& steps) {
  std::unordered_set<Uuid> ids;
  for (const AgentStep& step : steps) ids.insert(step.id);
  for (const TaskMessage& message : task.messages) {
    if (!message.steps) continue;
    for (const AgentStep& step : *message.steps)
      if (ids.contains(step.id)) return true;
  }
  return false;
}

}  // namespace

// Appends the run message that a prompt is still waiting for. It must see the status as stored:
// called after settledStatus it would return at once. When the transcript tells how the run ended,
// the task takes that status; otherwise the status is left for the caller to settle.
void addInterruptedRun(AgentTask& task) {
  if (settledStatus(task.status) == task.status) return;
  // A run's message follows its prompt, so a last message of another kind means there is no
  // unanswered prompt to complete.
  if (task.messages.empty() || task.messages.back().kind != TaskMessage::Kind::user) return;
  // A reference into task.messages: push_back may move the elements, so whatever is needed of the
  // prompt is read before the run is appended.
  const TaskMessage& prompt = task.messages.back();
  TaskMessage run;
  run.kind = TaskMessage::Kind::agentRun;
  run.text = std::string(kInterruptedRunText);
  // Failed is the assumption until a transcript with an outcome replaces it below.
  run.outcome = AgentRunOutcome::failed(run.text);
  run.createdAt = prompt.createdAt;
  std::vector<AgentStep> steps;
  if (task.workspacePath) {
    // Only this run's transcript: the same prompt, begun once it was asked (dates are whole
    // seconds there), not an earlier run's left in the workspace. A clock set back between the
    // prompt and the run makes its transcript look older: a run that never ended whose steps no
    // stored run holds is this one all the same, since an earlier one was stored with its steps.
    const auto document = Transcript::read(Transcript::fileFor(*task.workspacePath));
    // Rounding down matters: a prompt of 10:00:05.7 whose run began in that same second has
    // 10:00:05 in the transcript, and would look later than its own run without it.
    if (document && document->task == prompt.text &&
        (document->startedAt >= std::chrono::floor<std::chrono::seconds>(prompt.createdAt) ||
         (!document->outcome && !document->steps.empty() && !holdsAnyStep(task, document->steps)))) {
      steps = document->steps;
      run.createdAt = document->startedAt;
      if (!document->planSnapshots.empty()) run.plan = document->planSnapshots.back().plan;
      if (document->outcome) {
        // The run did end, as its transcript says; what was lost is the task's last save of it.
        RunEnding ending = runEnding(*document->outcome);
        run.text = std::move(ending.text);
        run.outcome = document->outcome;
        run.steps = std::move(steps);
        task.status = ending.status;
        task.messages.push_back(std::move(run));
        return;
      }
    }
  }
  // A call enters the transcript before the gate asks about it: while the task awaited approval,
  // its one call without a result was the one asked about, and never ran.
  size_t open = 0;
  // Counts the calls without a result over all steps, since the wording below depends on there
  // being exactly one.
  for (const AgentStep& step : steps)
    for (const AgentToolInvocation& invocation : step.toolInvocations) open += invocation.result ? 0 : 1;
  // With two open calls while awaiting approval, nothing tells which one was asked about, so both
  // get the interrupted text rather than a claim that they never ran.
  const std::string_view unended =
      task.status == AgentTaskStatus::awaitingApproval && open == 1 ? kNotRunCallText : kInterruptedCallText;
  for (AgentStep& step : steps) {
    // Steps that ended keep their status and calls as the transcript has them; the rest are closed
    // as cancelled.
    if (step.status == AgentStepStatus::completed || step.status == AgentStepStatus::failed) continue;
    step.status = AgentStepStatus::cancelled;
    for (AgentToolInvocation& invocation : step.toolInvocations) {
      if (invocation.result) continue;
      // The result repeats the call's id so that it pairs with its call. Calls that already have a
      // result keep it.
      invocation.result = ToolResult{invocation.call.id, std::string(unended), true};
    }
  }
  // Without a matching transcript this is an empty list, still set, so the message has steps but
  // none in it.
  run.steps = std::move(steps);
  task.messages.push_back(std::move(run));
}

// Stable, so tasks of the same date keep the order they came in.
void sortNewestFirst(std::vector<AgentTask>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const AgentTask& a, const AgentTask& b) { return a.updatedAt > b.updatedAt; });
}

// Keeps one task per id, the newest, while filesByID lists the paths of all its files, the
// winner's first. The result is sorted newest first.
LoadedTasks mergeLoadedTasks(std::vector<LoadedTaskFile> files) {
  LoadedTasks out;
  std::unordered_map<Uuid, size_t> kept;  // id -> index of its winning file
  for (size_t i = 0; i < files.size(); ++i) {
    const AgentTask& task = files[i].task;
    out.filesByID[task.id].push_back(files[i].path);
    // Remembers an index rather than a task, so nothing is moved out of `files` until every
    // comparison is done.
    auto [it, inserted] = kept.try_emplace(task.id, i);
    if (inserted) continue;
    const LoadedTaskFile& current = files[it->second];
    bool newer = task.updatedAt > current.task.updatedAt;
    // On equal dates the file named after the id beats one named otherwise; when both or neither
    // are, the one listed first stays.
    bool tieWonByName = task.updatedAt == current.task.updatedAt &&
                        files[i].path.filename() == taskFileName(task.id) &&
                        current.path.filename() != taskFileName(task.id);
    if (newer || tieWonByName) it->second = i;
  }
  std::vector<size_t> winners;
  winners.reserve(kept.size());
  for (const auto& [id, index] : kept) {
    winners.push_back(index);
    auto& paths = out.filesByID[id];
    // Moves the winner's path to the front and leaves the others in listing order.
    std::stable_partition(paths.begin(), paths.end(), [&](const std::filesystem::path& p) { return p == files[index].path; });
  }
  // The map yields ids in no set order; sorting the indexes makes the outcome of equal dates in
  // the final stable sort repeatable.
  std::sort(winners.begin(), winners.end());  // back to listing order
  out.tasks.reserve(winners.size());
  for (size_t index : winners) {
    AgentTask task = std::move(files[index].task);
    // Before the status is settled, because the unsettled status is what tells that a run was cut
    // off.
    addInterruptedRun(task);
    task.status = settledStatus(task.status);
    out.tasks.push_back(std::move(task));
  }
  sortNewestFirst(out.tasks);
  return out;
}

// Looks at this one field only, so it can still find the workspace in a record that decodeTaskFile
// refuses, as long as the text is JSON.
std::optional<std::string> workspaceNamedIn(std::string_view text) {
  try {
    const Json json = decodeJSONText(text);
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find("workspacePath");
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Whether the path goes through the Workspaces folder by name (under whatever spelling of the
// folders above it) and on below it. When Workspaces is itself a link, to a data disk say, every
// folder where it leads resolves inside it, the user's own ones too: only a path spelled through
// it names one of its workspaces.
bool spelledThroughWorkspaces(const fs::path& stored, const fs::path& workspacesFolder, const fs::path& realRoot) {
  const fs::path name = workspacesFolder.filename();
  const fs::path normal = stored.lexically_normal();
  fs::path prefix;
  for (auto it = normal.begin(); it != normal.end(); ++it) {
    prefix /= *it;
    // A folder of the same name elsewhere does not end the search: in /x/Workspaces/y/Workspaces/z
    // the second is tried when the first does not resolve to the real root.
    if (*it != name) continue;
    const auto next = std::next(it);
    // Nothing below it, or just a trailing slash: the path is the Workspaces folder itself, not a
    // workspace in it.
    if (next == normal.end() || next->empty()) return false;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(prefix, ec);
    if (!ec && real.lexically_normal() == realRoot) return true;
  }
  return false;
}

}  // namespace

// Gives the resolved path when it lies strictly below the Workspaces folder, both by where its
// links lead and by how it is spelled. An empty or relative path gives none.
std::optional<fs::path> resolvedInsideWorkspaces(const std::string& storedPath, const fs::path& workspacesFolder) {
  fs::path stored(storedPath);
  if (storedPath.empty() || !stored.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(workspacesFolder, ec);
  if (ec) return std::nullopt;
  // The weak form accepts a path whose last parts do not exist, so a workspace that is gone still
  // resolves.
  fs::path resolved = fs::weakly_canonical(stored, ec);
  if (ec) return std::nullopt;
  fs::path relative = resolved.lexically_normal().lexically_relative(root.lexically_normal());
  // With root /d/W, /d/W/a/../../x resolves to /d/x, which is ../x from the root: refused. "." is
  // the root itself. Comparing the whole first part lets a folder named "..a" through.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  if (!spelledThroughWorkspaces(stored, workspacesFolder, root.lexically_normal())) return std::nullopt;
  return resolved;
}

// The task's own record decides when it has one. Otherwise the folder must look like one the app
// makes: directly in the Workspaces folder, named slug-xxxxxx with six lowercase hex digits, and
// holding a .velta folder. `folder` is compared with the resolved root, so it must be resolved
// too.
bool workspaceMadeByApp(const AgentTask& task, const fs::path& folder, const fs::path& workspacesFolder) {
  if (task.workspaceMade) return *task.workspaceMade;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(workspacesFolder, ec);
  if (ec || folder.lexically_normal().parent_path() != root.lexically_normal()) return false;
  const std::string name = folder.filename().string();
  constexpr size_t kSuffix = 6;
  // At least one slug character, the dash and six digits; this also keeps the subtractions from
  // wrapping and the slug from being empty below. "fix-login-3fa9c1" has 16 characters, so the
  // dash is looked for at index 9.
  if (name.size() < kSuffix + 2 || name[name.size() - kSuffix - 1] != '-') return false;
  const std::string_view slug = std::string_view(name).substr(0, name.size() - kSuffix - 1);
  const std::string_view hex = std::string_view(name).substr(name.size() - kSuffix);
  if (slug.front() == '-' || slug.back() == '-' ||
      !std::all_of(slug.begin(), slug.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }) ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9'); })) {
    return false;
  }
  // lstat does not follow a link, so a .velta that is a link to a folder does not count.
  struct stat info {};
  return ::lstat((folder / ".velta").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder with links resolved and the spelling normalized, so that two ways of writing one
// folder compare equal in TakenFolders. Unlike resolvedInsideWorkspaces, it accepts a folder
// anywhere.
std::optional<fs::path> realFolder(const std::string& storedPath) {
  fs::path stored(storedPath);
  if (storedPath.empty() || !stored.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(stored, ec);
  if (ec) return std::nullopt;
  return resolved.lexically_normal();
}

namespace {

// The closing slash makes a prefix test respect folder borders: /w/a/ is no prefix of /w/ab/,
// though /w/a is one of /w/ab.
std::string folderKey(const fs::path& folder) {
  std::string key = folder.lexically_normal().string();
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

}  // namespace

void TakenFolders::add(const fs::path& folder) { folders_.insert(folderKey(folder)); }

// True when the folder is a taken one, lies inside one or holds one. Paths are compared as text,
// so both sides should come from realFolder.
bool TakenFolders::overlaps(const fs::path& folder) const {
  const std::string key = folderKey(folder);
  // One inside it (or itself): the first key not before it starts with it.
  if (auto it = folders_.lower_bound(key); it != folders_.end() && it->starts_with(key)) return true;
  // One holding it: one of its parents' keys.
  for (size_t slash = key.find('/', 1); slash != std::string::npos && slash + 1 < key.size();
       slash = key.find('/', slash + 1)) {
    if (folders_.contains(key.substr(0, slash + 1))) return true;
  }
  return false;
}

// Settles the status and drops a workspace the task may not have, leaving the task itself
// importable. The result says why it was dropped.
ImportedWorkspace settleImported(AgentTask& task, const fs::path& workspacesFolder, TakenFolders& taken) {
  task.status = settledStatus(task.status);
  // Whether the app made its folder is known only where it made it: an import's word is never taken.
  task.workspaceMade = false;
  if (!task.workspacePath) return ImportedWorkspace::none;
  if (!resolvedInsideWorkspaces(*task.workspacePath, workspacesFolder)) {
    task.workspacePath.reset();
    return ImportedWorkspace::outside;
  }
  // A folder belongs to one task: deleting one task with its workspace must never take another's.
  const auto folder = realFolder(*task.workspacePath);
  if (!folder || taken.overlaps(*folder)) {
    task.workspacePath.reset();
    return ImportedWorkspace::taken;
  }
  // Claimed at once, so a later task of the same import that names this folder, or one inside or
  // around it, loses it.
  taken.add(*folder);
  return ImportedWorkspace::kept;
}

// `taken` is a copy: folders claimed here do not reach the caller's set. The two id sets are
// optional and get the tasks that lost their workspace, by reason.
std::vector<AgentTask> importableTasks(const std::unordered_set<Uuid>& knownIDs, std::vector<AgentTask> incoming,
                                       const fs::path& workspacesFolder, TakenFolders taken,
                                       std::unordered_set<Uuid>* workspaceTaken, std::unordered_set<Uuid>* workspaceOutside) {
  std::vector<AgentTask> out;
  std::unordered_map<Uuid, size_t> positions;
  for (AgentTask& task : incoming) {
    if (knownIDs.contains(task.id)) continue;
    // Among incoming tasks of one id the newest wins but keeps the place of the first; on equal
    // dates the first stays.
    auto [it, inserted] = positions.try_emplace(task.id, out.size());
    if (inserted) {
      out.push_back(std::move(task));
    } else if (task.updatedAt > out[it->second].updatedAt) {
      out[it->second] = std::move(task);
    }
  }
  // Only after duplicates are gone, so a losing copy cannot claim a folder and take it from a task
  // that stays. Earlier tasks have first claim.
  for (AgentTask& task : out) {
    const ImportedWorkspace workspace = settleImported(task, workspacesFolder, taken);
    if (workspace == ImportedWorkspace::taken && workspaceTaken) workspaceTaken->insert(task.id);
    if (workspace == ImportedWorkspace::outside && workspaceOutside) workspaceOutside->insert(task.id);
  }
  return out;
}

// The first message with an id keeps it and later ones get a new one. Returns whether anything
// changed, so the caller can tell if the task differs from what was stored.
bool giveRepeatedMessageIDsTheirOwn(AgentTask& task) {
  std::unordered_set<Uuid> seen;
  bool given = false;
  for (TaskMessage& message : task.messages) {
    if (seen.insert(message.id).second) continue;
    do {
      // Drawn again while an earlier message holds the id, so each ends up unique among those
      // seen.
      message.id = Uuid::random();
    } while (!seen.insert(message.id).second);
    given = true;
  }
  return given;
}

// A rough size in bytes, found by adding lengths without encoding the task. A title of 10 bytes
// and one message of 100, without outcome or steps, weigh 256 + 10 + 256 + 100 = 622.
size_t taskWeight(const AgentTask& task) {
  constexpr size_t kPart = 256;  // what a record's own fields and the containers take
  size_t weight = kPart + task.title.size();
  for (const TaskMessage& message : task.messages) {
    weight += kPart + message.text.size() + (message.outcome ? message.outcome->text.size() : 0);
    if (!message.steps) continue;
    for (const AgentStep& step : *message.steps) {
      weight += kPart + step.text.size() + (step.thinking ? step.thinking->size() : 0);
      for (const AgentToolInvocation& call : step.toolInvocations) {
        weight += kPart + call.call.name.size() + call.call.argumentsJSON.size() +
                  (call.result ? call.result->content.size() : 0);
      }
    }
  }
  return weight;
}

// The tasks whose title or a message's text matches, newest first; steps and their tool output are
// not searched. The pointers refer to `tasks` and hold only while that vector is neither changed
// nor destroyed.
TaskRefs filterTasks(const std::vector<AgentTask>& tasks, std::string_view searchText, std::string_view localeName) {
  TaskRefs sorted;
  sorted.reserve(tasks.size());
  for (const AgentTask& task : tasks) sorted.push_back(&task);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const AgentTask* a, const AgentTask* b) { return a->updatedAt > b->updatedAt; });
  std::string needle = trimWhitespace(searchText);
  // A search of nothing but whitespace counts as no search and shows all tasks.
  if (needle.empty()) return sorted;
  LocalizedTextMatcher matcher(needle, localeName);
  TaskRefs out;
  for (const AgentTask* task : sorted) {
    bool found = matcher.foundIn(task->title) ||
                 std::any_of(task->messages.begin(), task->messages.end(),
                             [&](const TaskMessage& message) { return matcher.foundIn(message.text); });
    if (found) out.push_back(task);
  }
  return out;
}

// Each group keeps the order of `filtered`, so the caller sorts first. A pinned task appears under
// Pinned whatever its date.
std::vector<SidebarGroup> groupForSidebar(const TaskRefs& filtered, Date now, const LocalCalendar& calendar) {
  std::vector<SidebarGroup> groups{{"pinned", "Pinned", {}},
                                   {"today", "Today", {}},
                                   {"yesterday", "Yesterday", {}},
                                   {"week", "Previous 7 Days", {}},
                                   {"older", "Older", {}}};
  const int64_t today = calendar.dayNumber(now);
  for (const AgentTask* task : filtered) {
    // Indexes into the list above, whose order is the order shown; 4 is Older, for what no test
    // below catches.
    size_t group = 4;
    if (task->pinned) {
      group = 0;
    } else {
      int64_t day = calendar.dayNumber(task->updatedAt);
      // Today and yesterday go by calendar day, not by hours: a task updated at 23:50 is
      // yesterday's at 00:10.
      if (day == today) {
        group = 1;
      } else if (day == today - 1) {
        group = 2;
      } else if (calendar.wholeDaysBetween(task->updatedAt, now) <= 6) {
        group = 3;
      }
    }
    groups[group].tasks.push_back(task);
  }
  // Last, because removing a group earlier would shift the indexes used above.
  std::erase_if(groups, [](const SidebarGroup& g) { return g.tasks.empty(); });
  return groups;
}

}  // namespace velta
