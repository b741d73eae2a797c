// TaskFileWriter: writes task files on a thread of its own, in the order they were asked for, so
// that storing a large run never holds the window. A task asked again before its earlier file was
// begun is written once, in its latest form. Each finished write leaves a result (the task's id
// and, when it failed, why); the owner is told results are waiting and collects them in order.
// A task whose record would pass the cap is written with values of its messages moved to files of
// its own folder of the data folder (movedToStore, task_texts.h); the result carries the messages
// so changed, for the owner to take in. One that moving cannot bring under the cap is not written (a failure, said): nothing is
// ever cut to fit.
//
// Thread rule: every call from the owner's thread. `resultsReady` is called on the writer's
// thread, without a lock held, after results were added; it must only hand the news over (post
// it). The destructor writes whatever is still queued, then joins: a queued change is never
// dropped by closing.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/agent_task.h"
#include "model/persistence.h"
#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"

namespace velta {

// The task with values of its record moved to files of its folder in `textsFolder` (the data
// folder's TaskTexts, see task_texts.h), each leaving its first part and a visible note naming the
// file, largest first, whatever field holds them (texts, thinking, a tool call's arguments, a
// tool's output, a prompt, an error): long ones one to a file until its record of `recordBytes`
// bytes is estimated at a quarter of `cap`; then, while still past half of it, shorter ones, those
// of one message together in one JSON file, each under its place; and when still past three
// quarters of it, whole runs' steps, the oldest run first, each run's in one file, until a
// quarter of the cap. A text whose file cannot be written stays whole; `failure` gets the first
// reason. What counts as long, and how much of a text stays, follows `cap`. The messages changed,
// as they now are; `groupFiles` gets every file this call made (those of shorter texts and of
// steps, each under a new name, and those of long texts that were not there before), so that a
// write that fails can take them away again (removeMovedFiles).
std::vector<TaskMessage> movedToStore(AgentTask& task, const std::filesystem::path& textsFolder, size_t recordBytes,
                                      size_t cap = kRecordFileCap, std::string* failure = nullptr,
                                      std::vector<std::filesystem::path>* groupFiles = nullptr);

// The data folder's TaskTexts.
std::filesystem::path textsFolder(const PersistenceService& persistence);

// Copies the files an older save moved into the task's workspace (<workspace>/.velta/outputs,
// named after one of its messages), and those holding whole the texts a cut there names (the
// steps of a run the app did not live to store, from its transcript), to its folder in
// `textsFolder`, each unless a file of its name is there already; their notes keep naming the
// workspace, and reading falls back to the copy when the workspace's file is gone. Failures leave
// the file where it was, unsaid. The store calls it when it loads such a task and at each save.
inline constexpr std::string_view kOlderNotesPlace = "/.velta/outputs/";
void copyOlderMovedFiles(const AgentTask& task, const std::filesystem::path& textsFolder);

// Removes the files a move made, and the task's folder when that leaves it empty.
void removeMovedFiles(const std::vector<std::filesystem::path>& files);

// The file that holds a run's steps when they were moved out together, the one step left naming
// it; none for any other message.
std::optional<std::filesystem::path> movedStepsFile(const TaskMessage& message);
// How many of that file's steps show as steps, the answer left to the answer bubble, as its note
// says; none when the note cannot tell (one an older save wrote for a completed run counted the
// answer among them).
std::optional<size_t> movedStepsCount(const TaskMessage& message);

// The task with what movedToStore moved read back from the files its notes name: texts, and runs'
// steps. Only files of the task's own folder in `textsFolder` are read, and, for notes written
// before texts moved there, those of its own workspace's .velta/outputs (or, once gone, their
// copies of the same name in the task's folder, copyOlderMovedFiles); no link followed, each
// file of at most `maxFileBytes`. A note whose file is gone, unreadable or no longer holds what
// the note says stays as it is, and `missing` gets "<file>: <reason>" for it.
AgentTask withMovedTextsBack(AgentTask task, const std::filesystem::path& textsFolder, size_t maxFileBytes,
                             std::vector<std::string>* missing);

// A file a note names that could not be read back, and why.
struct UnreadFile {
  std::filesystem::path file;
  std::string reason;
};

// One message of `task` read back as withMovedTextsBack reads it, for a reader that must hold no
// more than one message's moved texts at a time; `missing` gets each file that could not be read.
TaskMessage messageWithMovedTextsBack(const AgentTask& task, TaskMessage message,
                                      const std::filesystem::path& textsFolder, size_t maxFileBytes,
                                      std::vector<UnreadFile>* missing);

// The steps of `message`, a run of `task` whose steps moved out together, read back as
// withMovedTextsBack reads them; none for another message, or, with `why` set to
// "<file>: <reason>", when they cannot be read.
std::optional<std::vector<AgentStep>> movedStepsBack(const AgentTask& task, const TaskMessage& message,
                                                     const std::filesystem::path& textsFolder, size_t maxFileBytes,
                                                     std::string* why = nullptr);

// A text the size rule cut (cutLongText), checked against the file its note names: whole, it is
// `prefix` (what the record puts before the cut part, such as kStoppedRunPrefix) followed by the
// file's `bytes` bytes, read through `fd`, the descriptor checked.
struct WholeText {
  std::string prefix;
  std::filesystem::path file;
  uint64_t bytes = 0;
  uint64_t storedBytes = 0;  // escaped as in a JSON string, the prefix included
  std::shared_ptr<UniqueFd> fd;
};

// Reads cut texts back whole, in pieces, from the files their notes name, under the rule of
// withMovedTextsBack: the task's own folder of `textsFolder`, or, for older notes, its
// workspace's .velta/outputs (then their copies in the task's folder); no link followed. Never
// more than a piece of one text is held. Safe from any thread.
class WholeTextReader {
 public:
  WholeTextReader(const AgentTask& task, std::filesystem::path textsFolder);
  // None for a text that is no cut. For a cut whose file is gone, unreadable, not UTF-8 or no
  // longer the text its note names: none, and `missing` gets the file and why.
  std::optional<WholeText> check(std::string_view text, std::vector<UnreadFile>* missing) const;
  // Hands the whole text to `put` in pieces, escaped as inside a JSON string when `escaped`.
  // Throws FileError when the file no longer holds what check() found.
  void read(const WholeText& whole, const PieceWriter& put, bool escaped) const;

 private:
  Uuid task_;
  std::filesystem::path textsFolder_;
  std::filesystem::path outputs_;
};

// A task's record for a copy, every cut text that can be read back standing as a placeholder of
// its own in `json`, and the number of cut texts still cut there.
struct WholeRecord {
  Json json;
  std::vector<std::pair<std::string, WholeText>> wholes;  // placeholder, text
  size_t cutsLeft = 0;
  // The record's size once every placeholder is the text it stands for, as `encoded` writes it.
  uint64_t wholeSize(std::string_view encoded) const;
};
WholeRecord wholeRecord(const AgentTask& task, const WholeTextReader& reader, std::vector<UnreadFile>* missing);

// `encoded` (the record's text, from wholeRecord's json) handed to `put` with each placeholder
// replaced by its text, escaped, read in pieces.
void writeWholeRecord(std::string_view encoded, const WholeRecord& record, const WholeTextReader& reader,
                      const PieceWriter& put);

// The cut texts a record still holds as cuts.
size_t cutNotesIn(const Json& value);

// The notes movedToWorkspace left in the task, as it stands: `texts`, each in place of one text,
// and `runs`, each in place of a run's steps.
struct MovedNotes {
  size_t texts = 0;
  size_t runs = 0;
};
MovedNotes movedNotesIn(const AgentTask& task);

class TaskFileWriter final {
 public:
  struct Result {
    Uuid id;
    std::optional<std::string> failure;
    std::vector<TaskMessage> moved;  // the run messages written with their long texts moved out
  };

  // `cap`: the most a task file may take; the record cap unless a test asks for less.
  // `writing`, when given, runs on the writer's thread as each task's file is begun: tests hold
  // the writer there.
  TaskFileWriter(PersistenceService persistence, std::function<void()> resultsReady, size_t cap = kRecordFileCap,
                 std::function<void(const Uuid&)> writing = {});
  ~TaskFileWriter();
  TaskFileWriter(const TaskFileWriter&) = delete;
  TaskFileWriter& operator=(const TaskFileWriter&) = delete;

  // Queues the task's file at `path` (0600, replaced atomically; refused past the record size
  // rule). Replaces a queued, not yet begun write of the same id.
  void write(const std::filesystem::path& path, AgentTask task);
  // Drops the queued writes of `id` and the results of its writes; never waits. True when no
  // write of it is under way: nothing of this writer touches the task's files any more. Else
  // false, and `afterWrite` runs on the writer's thread once that write has ended (its result
  // dropped too), before the writer begins another.
  bool forget(const Uuid& id, std::function<void()> afterWrite = {});
  // Waits until every queued write has ended.
  void waitUntilIdle();
  // The results of the writes ended since the last call, oldest first.
  std::vector<Result> takeResults();

 private:
  struct Job {
    std::filesystem::path path;
    AgentTask task;
  };
  void work();
  std::optional<std::string> writeFile(const Job& job, std::vector<TaskMessage>& moved) const;

  const PersistenceService persistence_;
  const std::function<void()> resultsReady_;
  const size_t cap_;
  const std::function<void(const Uuid&)> writingHook_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::deque<Job> queue_;
  std::optional<Uuid> writing_;  // the id of the job being written
  std::vector<std::function<void()>> afterWriting_;  // forget()'s calls for the job being written
  bool writingForgotten_ = false;                    // its result is dropped
  bool finishing_ = false;  // the job is written and its calls taken: a later forget() waits for nothing
  std::vector<Result> results_;
  bool closing_ = false;

  std::thread thread_;  // started at the first write
};

}  // namespace velta
