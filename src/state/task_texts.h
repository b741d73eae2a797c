// TaskTexts: the folder of the data folder where one task's texts and runs' steps go when they
// are moved out of its task file (TaskTexts/<task id>/, beside Tasks). They are part of the task:
// what the task page and an export need to show it whole. A workspace is the agent's and the
// user's to change (a `git clean -fdx` removes what is ignored there); nothing of a task's own
// record lives there any more.
//
// Every file is written whole under a temporary name in the task's folder and renamed into
// place, by the folder's descriptor; every read goes by descriptor without following a link
// (TaskTexts itself may be one, to another disk), and only a regular file is read. The folders are made 0700 and the files 0600: a task's
// conversation is the user's alone.
//
// Stateless apart from its two paths; safe from any thread. Failures throw FileError naming the
// path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_task.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"
#include "runtime/internal_files.h"

namespace velta {

inline constexpr std::string_view kTaskTextsFolder = "TaskTexts";

class TaskTexts {
 public:
  // `textsFolder`: the data folder's TaskTexts; nothing is touched yet.
  TaskTexts(std::filesystem::path textsFolder, const Uuid& task);

  // <TaskTexts>/<task id>: what a note names.
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file(std::string_view name) const { return folder_ / std::string(name); }

  // Whether anything (a link too, not followed) has the name `name` in the task's folder.
  bool has(std::string_view name) const;
  // Replaces the file `name` whole (0600), making the folders when missing. A link or a
  // non-folder in the place of a folder is refused.
  void write(std::string_view name, std::string_view contents) const;
  // The whole regular file `name`, up to `maxBytes`; creates nothing.
  std::string read(std::string_view name, size_t maxBytes = kRecordFileCap) const;
  // The regular file `name` opened for reading in pieces, whatever its size; creates nothing.
  UniqueFd open(std::string_view name) const;

 private:
  std::filesystem::path textsFolder_;
  std::filesystem::path folder_;
};

// The regular file `name` of the open folder `folderFd`, opened for reading without following a
// link; `path` names it in messages. Throws FileError.
UniqueFd openTextFileAt(int folderFd, const std::string& name, const std::filesystem::path& path);

// The name of the file a note names when it is one of the task's own folder: a path ending in
// TaskTexts/<task id>/<name>, in this data folder or in the one the task was saved from (a data
// folder moved elsewhere keeps its notes). None for any other path.
std::optional<std::string> taskTextName(const std::filesystem::path& file, const Uuid& task);

// The texts of a finished run that the size rule cuts when they pass kLongTextBytes: each is kept
// in the task cut (cutLongText), its whole text in a file of the task's folder named in the note.
enum class CutField { answer, stepText, stepThinking };
inline constexpr CutField kCutFields[] = {CutField::answer, CutField::stepText, CutField::stepThinking};

// The run's texts as the task keeps them: each field of kCutFields longer than `limit` cut, its
// whole text written to `texts` ("run-<run id>-answer.txt", "run-<run id>-step<n>-text.txt", …);
// whole where that file cannot be written, never cut without its whole text kept. The answer's
// step holds the very same text as the outcome, so it gets the same cut.
struct KeptTexts {
  std::string outcome;
  std::vector<AgentStep> steps;
};
KeptTexts keptTexts(const TaskTexts& texts, const Uuid& runID, const AgentRunOutcome& outcome,
                    std::vector<AgentStep> steps, size_t limit = kLongTextBytes);

// Why the data folder's TaskTexts cannot be used: something in its place that is no folder, or a
// link (followed: it may lead to another disk) that leads to none. None when it is usable or not
// there yet.
std::optional<std::string> textsFolderProblem(const std::filesystem::path& textsFolder);

// Removes the temporary files of writes cut short (the program killed between a write and its
// rename) from every task's folder. Only this program writes such names there; call it before any
// task is saved.
void removeInterruptedTextWrites(const std::filesystem::path& textsFolder);

// What killed saves and imports left in TaskTexts, removed: in the folder of a task of `tasks`,
// the regular files that no record of it names (the task's record, or in turn a file of its folder
// that record names; a name counts wherever it follows a "/"); and the folder of an id that no
// task of `tasks` has, unless `keepUnknownIDs` (a task file left aside at loading may be that
// task). Entries that are not task ids, links and anything but regular files stay. Call before
// any task is saved. Returns what it removed.
std::vector<std::filesystem::path> removeUnnamedTexts(const std::filesystem::path& textsFolder,
                                                      const std::vector<AgentTask>& tasks, bool keepUnknownIDs);

}  // namespace velta
