// The Advanced tab's file work: the audit-log export (every workspace's .velta/audit.jsonl, read
// through the audit log's own reader, into one file), the task export and the task import's
// reading. Each result carries the status text to show and whether it is a failure. Exports go
// through QSaveFile, 0600: a failure leaves an existing destination whole.
//
// Thread rule: blocking; called on a worker thread. Pure apart from the files named.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/agent_task.h"
#include "state/task_store.h"

namespace velta::settings {

struct FileOutcome {
  std::string message;
  bool failed = false;
};

// Sources in order; a task without a workspace gives nullopt. A source that is a link, lies in a
// .velta that is a link, is not a regular file, is past the log's read cap, not UTF-8 or empty is
// skipped; blank lines are dropped; every line ends with one "\n", and an export without entries
// is the single "\n".
FileOutcome exportAuditLogs(const std::vector<std::optional<std::string>>& workspacePaths,
                            const std::filesystem::path& destination);

// A JSON array of the tasks in their own coding, pretty-printed with sorted keys.
FileOutcome exportTasks(const std::vector<AgentTask>& tasks, const std::filesystem::path& destination);

// The records of a task export, or the failure to show. Only a regular file of at most
// kImportLimitBytes is read.
inline constexpr std::uintmax_t kImportLimitBytes = 256ull << 20;
struct ImportRead {
  std::optional<std::vector<AgentTask>> tasks;
  FileOutcome failure;
};
ImportRead readTaskExport(const std::filesystem::path& file);

// "Imported 3 tasks (2 already present)." then, when there were any, the records that repeat an
// id of the file and the tasks that could not be saved, with the first reason.
std::string importedMessage(const ImportOutcome& outcome);

}  // namespace velta::settings
