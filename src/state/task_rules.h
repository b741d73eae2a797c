// The rules of the app's task list as plain functions: reading a task file, settling the status
// of a task that was running when the app stopped, merging the loaded files (one task per id),
// choosing what an import adds, which workspace folder a deletion may remove, the search filter
// and the sidebar's date groups. No Qt and no state of their own; safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/agent_task.h"
#include "state/local_calendar.h"

namespace velta {

// "<ID>.json": the canonical (upper-case) id text of the task, so the name never comes from
// anything but a parsed identifier.
std::string taskFileName(const Uuid& id);

// The task a file holds, or nullopt when its text is not one whole, valid task record.
std::optional<AgentTask> decodeTaskFile(std::string_view text);

// planning, running, awaitingApproval and awaitingInput become idle: no run survives a restart.
AgentTaskStatus settledStatus(AgentTaskStatus status);

// By updatedAt, newest first; equal dates keep their order.
void sortNewestFirst(std::vector<AgentTask>& tasks);

struct LoadedTaskFile {
  std::filesystem::path path;
  AgentTask task;
};

struct LoadedTasks {
  std::vector<AgentTask> tasks;  // newest first, statuses settled
  // Every file that held each id, the kept one first, so deleting a task removes them all.
  std::map<Uuid, std::vector<std::filesystem::path>> filesByID;
};

// The text of the run a task shows when the app ended during it (a crash, kill -9).
inline constexpr std::string_view kInterruptedRunText =
    "Run interrupted: the app ended before the run did. The steps shown are those its transcript kept.";

// The result a tool call shows when the app ended while it ran: no result of it was recorded.
inline constexpr std::string_view kInterruptedCallText =
    "Interrupted: the app ended while this was running; its result is unknown.";

// The result a tool call shows when the app ended while it awaited approval: it never ran.
inline constexpr std::string_view kNotRunCallText = "Not run: the app ended while this awaited approval.";

// The message text and the task status a run's outcome leaves: a completed run's answer, a failed
// run's reason, "Run stopped — <reason>", "Run cancelled."
// Begins the message text of a run the person stopped; the reason follows.
inline constexpr std::string_view kStoppedRunPrefix = "Run stopped — ";
struct RunEnding {
  std::string text;
  AgentTaskStatus status;
};
RunEnding runEnding(const AgentRunOutcome& outcome);

// Whether the run's last step is its answer: the run completed and that step is tool-free and
// completed. The answer bubble shows it, never a step card.
bool endsWithAnswerStep(const TaskMessage& message);

// A task stored during a run (its status one of a run's) whose last message is the run's prompt
// gets the run the app did not store. When the run's transcript holds its outcome, the run ended
// and only the task's last save of it was lost: the message is that outcome's, with the steps
// as the transcript kept them, and the task's status is the one it leaves. Otherwise it gets the
// run the app did not live to store: a message whose outcome is a failure reading
// kInterruptedRunText, with the steps its workspace's transcript kept of that run (none when the
// transcript is missing or another run's), those still going marked cancelled, and each of
// their calls that had started but not ended given the error result kInterruptedCallText, so the
// command that was running shows as interrupted; when the task awaited approval, its one such
// call was the one asked about and gets kNotRunCallText. Other tasks are left as they are.
void addInterruptedRun(AgentTask& task);

// One task per id out of the files, in listing order: the newest updatedAt wins, and on a tie
// the file named taskFileName(id), else the first listed. Then an interrupted run added
// (addInterruptedRun), settled and sorted.
LoadedTasks mergeLoadedTasks(std::vector<LoadedTaskFile> files);

// The workspace path a task file names, read from a file that is not a whole task record (so its
// folder is still known to be someone's); nullopt when the text says none.
std::optional<std::string> workspaceNamedIn(std::string_view text);

// `storedPath` with links followed, when that lies strictly inside `workspacesFolder` with links
// followed and the path is spelled through a folder of that name that is `workspacesFolder`;
// nullopt for a relative path, a path elsewhere, or the folder itself.
std::optional<std::filesystem::path> resolvedInsideWorkspaces(const std::string& storedPath,
                                                              const std::filesystem::path& workspacesFolder);

// Whether `folder` (a task's workspace, resolved; resolvedInsideWorkspaces) is one the app made
// for `task`, so that it may go with the task. A record that says so (workspaceMade, set when the
// app makes the folder and never taken from an import) is believed; one that says not is too. A
// record from before it was kept is believed only for a folder shaped as the app names one:
// directly in `workspacesFolder` (resolved), "<slug>-<6 hex digits>", with the records folder
// `.velta` in it.
bool workspaceMadeByApp(const AgentTask& task, const std::filesystem::path& folder,
                        const std::filesystem::path& workspacesFolder);

// The folder a stored workspace path names: links followed, "." and ".." resolved; nullopt for
// a relative or empty path. Two spellings of one folder, or a link to it, give the same path.
std::optional<std::filesystem::path> realFolder(const std::string& storedPath);

// Real folders (realFolder) that tasks use: one of them is taken by another task when it is one
// of these, lies inside one, or holds one, since removing either would take the other's files.
class TakenFolders {
 public:
  void add(const std::filesystem::path& folder);
  bool overlaps(const std::filesystem::path& folder) const;

 private:
  std::set<std::string> folders_;  // each ending in "/", so that a prefix is a whole folder
};

// The tasks an import adds, in the order given: ids not in `knownIDs`, one per id among
// themselves (the newest updatedAt, the first on a tie), statuses settled, and a workspacePath
// kept only when it resolves strictly inside `workspacesFolder` and no other task uses that
// folder: none in `taken` (the tasks here), none kept earlier in the import. A task whose folder
// is another's comes without one (its next run makes its own); its id goes in `workspaceTaken`,
// and that of one whose folder lies outside `workspacesFolder` in `workspaceOutside`.
std::vector<AgentTask> importableTasks(const std::unordered_set<Uuid>& knownIDs, std::vector<AgentTask> incoming,
                                       const std::filesystem::path& workspacesFolder, TakenFolders taken = {},
                                       std::unordered_set<Uuid>* workspaceTaken = nullptr,
                                       std::unordered_set<Uuid>* workspaceOutside = nullptr);

// What importableTasks does to each task it adds: its status settled, workspaceMade false, and
// its workspacePath dropped when it lies outside `workspacesFolder` or is taken (then the folder
// is added to `taken`). Says which of the two dropped it.
enum class ImportedWorkspace { kept, none, outside, taken };
ImportedWorkspace settleImported(AgentTask& task, const std::filesystem::path& workspacesFolder, TakenFolders& taken);

// Gives each message of the task whose id an earlier message has an id of its own (a crafted or
// damaged record: a message's moved texts are named after its id, so two would share files);
// whether any had to.
bool giveRepeatedMessageIDsTheirOwn(AgentTask& task);

// About how much memory the task takes: its texts, its steps' and their calls' texts, and a part
// for each step and call of its own, so that a task of many short steps weighs what it holds.
size_t taskWeight(const AgentTask& task);

// Views into a task list; valid until that list next changes.
using TaskRefs = std::vector<const AgentTask*>;

// The tasks, newest first, that match `searchText` trimmed of spaces and tabs: the title or one
// message's text contains it, ignoring case as the locale does (`localeName` empty: ICU's
// default). A blank search keeps every task.
TaskRefs filterTasks(const std::vector<AgentTask>& tasks, std::string_view searchText,
                     std::string_view localeName = {});

struct SidebarGroup {
  std::string id;
  std::string title;
  TaskRefs tasks;
};

// The tasks in the sidebar's groups, each in the given order, empty groups left out: "pinned",
// then unpinned by updatedAt against `now` on `calendar`: "today", "yesterday", "week" (at most
// six whole days ago, or in the future) and "older".
std::vector<SidebarGroup> groupForSidebar(const TaskRefs& filtered, Date now, const LocalCalendar& calendar);

}  // namespace velta
