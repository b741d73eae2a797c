// The Advanced tab's file work: the audit-log export (every workspace's .velta/audit.jsonl, read
// through the audit log's own reader, into one file), the task export and the task import's
// reading. Each result carries the status text to show and whether it is a failure. Exports go
// through ExportFile, 0600: a failure leaves an existing destination whole, and a destination
// that is a link gets the file it names replaced, never the link.
//
// Thread rule: blocking; called on a worker thread. Pure apart from the files named.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/agent_task.h"
#include "state/task_store.h"

namespace velta::settings {

struct FileOutcome {
  std::string message;
  bool failed = false;
  bool cancelled = false;
};

// Sources in order; a task without a workspace gives nullopt. A source that is a link, lies in a
// .velta that is a link, is not a regular file or not UTF-8 is left out and named; of a log past
// the log's read cap only its last entries within it go in, and that is said too; a missing or
// empty log is no entry. Blank lines are dropped; every line ends with one "\n". An export
// without entries fails, writing nothing; so does one stopped through `stop` (cancelled).
FileOutcome exportAuditLogs(const std::vector<std::optional<std::string>>& workspacePaths,
                            const std::filesystem::path& destination, std::stop_token stop = {});

// The most one task's record in a task export may take: the export writes none larger and the
// import reads none larger, so that what one writes the other reads back. The file as a whole has
// no limit: both go task by task.
inline constexpr size_t kTaskRecordLimit = size_t(256) << 20;

// A JSON array of the tasks in their own coding, pretty-printed with sorted keys, written task by
// task. The texts and runs' steps a task's save moved out of its file are read back (from the
// task's folder in `textsFolder`, the data folder's TaskTexts) and go in whole; one that cannot be read back (its file gone with the workspace), or a task that whole
// would pass `recordLimit`, is written with its notes, and the outcome, then a failure, says how
// many texts and runs' steps of how many tasks are in the file only as notes, and the first
// reason. `watch` hears each task written; stopped, the export ends before the next task and
// writes nothing, the destination left as it was.
FileOutcome exportTasks(const std::vector<AgentTask>& tasks, const std::filesystem::path& textsFolder,
                        const std::filesystem::path& destination, size_t recordLimit = kTaskRecordLimit,
                        const TransferWatch* watch = nullptr);

// Reads a task export record by record, handing each task to `each` as it is read; only a
// regular file is read, and the file may be of any size. A record past `recordLimit` bytes, one
// nesting deeper than any task does, or one that is no task, is passed over and counted in the
// note; one that is a task but for bytes that are no UTF-8 is read with them replaced by U+FFFD,
// counted and named in the note. Where the file stops being a list
// of records, or ends before its list does (cut short), the reading stops: the tasks before count,
// and the note says where it stopped. It fails (nothing usable) for a file that is no task export,
// cannot be read, or holds no whole task.
ImportReadEnd readTaskExport(const std::filesystem::path& file, const std::function<void(AgentTask)>& each,
                             size_t recordLimit = kTaskRecordLimit);

// The import's reader of `file`: readTaskExport over one descriptor opened at the first reading,
// each reading from the file's start, so that the two readings of an import read the same file
// whatever is put in its place meanwhile; a file changed in place between them fails the later
// reading, saying so.
ImportReader taskExportReader(const std::filesystem::path& file, size_t recordLimit = kTaskRecordLimit);

// The same, gathered: the tasks, or the failure to show; and the note.
struct ImportRead {
  std::optional<std::vector<AgentTask>> tasks;
  FileOutcome failure;
  std::string note;
};
ImportRead readTaskExport(const std::filesystem::path& file, size_t recordLimit = kTaskRecordLimit);

// "Imported 3 tasks (2 already present)." then, when there were any, the records that repeat an
// id of the file and the tasks that could not be saved, with the first reason.
std::string importedMessage(const ImportOutcome& outcome);

// How an import ended, as the tab and Quit say it: the read failure; or what came in, what of the
// file was not read and, when it was cancelled, how many of its new tasks were left out. A task
// not saved or part of the file not read is a failure; a cancel alone is not.
FileOutcome importResultOutcome(const ImportResult& result);

}  // namespace velta::settings
