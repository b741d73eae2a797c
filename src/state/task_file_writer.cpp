#include "state/task_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "platform/internal_folder.h"
#include "platform/text.h"
#include "runtime/internal_files.h"
#include "state/store_file.h"
#include "state/task_rules.h"
#include "state/task_texts.h"

namespace velta {

TaskFileWriter::TaskFileWriter(PersistenceService persistence, std::function<void()> resultsReady, size_t cap,
                               std::function<void(const Uuid&)> writing)
    : persistence_(std::move(persistence)),
      resultsReady_(std::move(resultsReady)),
      cap_(cap),
      writingHook_(std::move(writing)) {}

TaskFileWriter::~TaskFileWriter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TaskFileWriter::write(const std::filesystem::path& path, AgentTask task) {
  {
    std::lock_guard lock(mutex_);
    auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const Job& job) { return job.task.id == task.id; });
    if (queued != queue_.end()) {
      *queued = Job{path, std::move(task)};
    } else {
      queue_.push_back(Job{path, std::move(task)});
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  }
  changed_.notify_all();
}

bool TaskFileWriter::forget(const Uuid& id, std::function<void()> afterWrite) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [&](const Job& job) { return job.task.id == id; });
  std::erase_if(results_, [&](const Result& result) { return result.id == id; });
  if (writing_ != id || finishing_) return true;
  // The window's thread never waits on the disk: what must follow the write goes with it.
  writingForgotten_ = true;
  if (afterWrite) afterWriting_.push_back(std::move(afterWrite));
  return false;
}

void TaskFileWriter::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

std::vector<TaskFileWriter::Result> TaskFileWriter::takeResults() {
  std::lock_guard lock(mutex_);
  return std::exchange(results_, {});
}

void TaskFileWriter::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and everything asked for is written
    Job job = std::move(queue_.front());
    queue_.pop_front();
    writing_ = job.task.id;
    lock.unlock();
    if (writingHook_) writingHook_(job.task.id);
    Result result{job.task.id, std::nullopt, {}};
    result.failure = writeFile(job, result.moved);
    lock.lock();
    const bool forgotten = std::exchange(writingForgotten_, false);
    if (!forgotten) results_.push_back(std::move(result));
    std::vector<std::function<void()>> after = std::exchange(afterWriting_, {});
    finishing_ = true;
    lock.unlock();
    for (const auto& call : after) call();
    lock.lock();
    writing_.reset();
    finishing_ = false;
    changed_.notify_all();
    lock.unlock();
    if (!forgotten) resultsReady_();
    lock.lock();
  }
}

std::optional<std::string> TaskFileWriter::writeFile(const Job& job, std::vector<TaskMessage>& moved) const {
  std::vector<std::filesystem::path> groupFiles;
  try {
    std::string text = persistence_.encode(job.task.toJSON());
    // Notes of an older save name the workspace: their files are copied beside the task first.
    if (text.find(kOlderNotesPlace) != std::string::npos) copyOlderMovedFiles(job.task, textsFolder(persistence_));
    std::string notMoved;
    if (text.size() > cap_) {
      // The task only grows: its long texts make room, well below the cap, so that the next runs
      // do not each pay for this again.
      AgentTask smaller = job.task;
      moved = movedToStore(smaller, textsFolder(persistence_), text.size(), cap_, &notMoved, &groupFiles);
      text = persistence_.encode(smaller.toJSON());
    }
    if (text.size() > cap_) {
      // Never cut to fit: the task stays whole in the app and its old file stays as it was.
      throw FileError(job.path.string() + " would take " + std::to_string(text.size()) + " bytes, more than the " +
                          capText(cap_) + " a task may hold" +
                          (notMoved.empty() ? "" : "; its long texts could not be moved out: " + notMoved),
                      job.path, EFBIG);
    }
    requireRecordSize(text, job.path);
    // Always 0600: a task's conversation is the user's alone, whatever mode an old file had.
    writeFileAtomicallyWithMode(job.path, text, 0600);
    return std::nullopt;
  } catch (const std::exception& error) {
    moved.clear();
    // The task stays as it was, naming none of them; the next try writes files of its own.
    removeMovedFiles(groupFiles);
    return error.what();
  }
}

namespace {

namespace fs = std::filesystem;

// How many strings of the record `value` are ones `counts`.
size_t stringsWhere(const Json& value, const std::function<bool(const std::string&)>& counts) {
  if (value.is_string()) return counts(value.get_ref<const std::string&>()) ? 1 : 0;
  size_t count = 0;
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) count += stringsWhere(item, counts);
  } else if (value.is_array()) {
    for (const auto& item : value) count += stringsWhere(item, counts);
  }
  return count;
}

// What stays of a moved text is enough to recognise it, measured as it is stored (a control
// character takes six bytes there); shorter texts are not worth a file. Both follow the cap, so
// that a record keeps the same proportions whatever cap it is written under (64 MB: 2 KB kept,
// 16 KB and more moved one to a file; 256 bytes kept of a shorter text moved with others).
size_t headBytes(size_t cap) { return std::max<size_t>(cap >> 15, 16); }
size_t movableBytes(size_t cap) { return std::max<size_t>(cap >> 12, 64); }
size_t shortHeadBytes(size_t cap) { return std::max<size_t>(cap >> 18, 16); }

constexpr std::string_view kMovedMark = "\n\n… [moved: ";
// The one step left of a run whose steps moved: "… [moved: 50 steps and the answer, <n> bytes — the
// steps are in <file>]", the count being the steps shown as steps ("1 step"; no "and the answer"
// for a run without one). An older save wrote "<all> steps, ", the answer counted among them.
constexpr std::string_view kStepsMovedMark = "… [moved: ";
constexpr std::string_view kStepsWhere = " — the steps are in ";
constexpr std::string_view kAndTheAnswer = " and the answer";

// What the shared encoder writes for one byte of a text.
size_t storedBytes(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

size_t storedSize(std::string_view text) {
  size_t size = 0;
  for (const char c : text) size += storedBytes(static_cast<unsigned char>(c));
  return size;
}

// The text's first `head` bytes as stored (whole characters), the mark and the note.
std::string standInText(const std::string& text, size_t head, const std::string& note) {
  size_t end = 0;
  for (size_t stored = 0; end < text.size() && stored + storedBytes(static_cast<unsigned char>(text[end])) <= head; ++end)
    stored += storedBytes(static_cast<unsigned char>(text[end]));
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + std::string(kMovedMark) + std::to_string(text.size()) + " bytes in all — " + note + "]";
}

// What standInText left: moved once, it is not moved again, whatever its note's length.
bool isStandIn(std::string_view text, size_t head) {
  const size_t mark = text.find(kMovedMark);
  return mark != std::string_view::npos && mark <= head && text.ends_with(']');
}

// One string of a message's record, wherever it sits: the walk goes over the record as it is
// written, so a field added later is covered too.
struct Value {
  size_t message;     // index in the task's messages
  std::string place;  // its path in the message's record, as a file name part
  Json* node;
  size_t stored;  // bytes in the record
};

void collect(Json& value, const std::string& place, size_t message, size_t floor, size_t head, std::vector<Value>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() >= floor && !isStandIn(text, head)) out.push_back({message, place, &value, storedSize(text)});
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) collect(item, place.empty() ? key : place + "-" + key, message, floor, head, out);
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) collect(value[i], place + "-" + std::to_string(i), message, floor, head, out);
  }
}

// A name in the task's folder no earlier save used: a message's shorter texts may be moved by
// several saves, each into a file of its own, and an earlier one must stay whole.
std::string freeNumberedFile(const TaskTexts& texts, const std::string& prefix) {
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n) + ".json";
    if (!texts.has(name)) return name;
  }
}

}  // namespace

std::vector<TaskMessage> movedToStore(AgentTask& task, const fs::path& textsFolder, size_t recordBytes, size_t cap,
                                      std::string* failure, std::vector<fs::path>* groupFiles) {
  auto fail = [&](const std::string& reason) {
    if (failure && failure->empty()) *failure = reason;
  };
  const TaskTexts texts(textsFolder, task.id);
  const size_t head = headBytes(cap);
  const size_t shortHead = shortHeadBytes(cap);

  std::vector<Json> records;
  records.reserve(task.messages.size());
  for (const TaskMessage& message : task.messages) records.push_back(message.toJSON());
  std::vector<Value> values;
  for (size_t i = 0; i < records.size(); ++i) collect(records[i], "", i, 4 * shortHead, head, values);
  // The largest first, whatever field holds them; of equal ones the oldest.
  std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.stored > b.stored; });
  auto prefix = [&](size_t message) {
    const TaskMessage& m = task.messages[message];
    return std::string(m.kind == TaskMessage::Kind::agentRun ? "task-run-" : "task-prompt-") + m.id.toString() + "-";
  };
  std::vector<bool> changed(records.size(), false);
  std::vector<bool> tried(values.size(), false);

  // Long values, each to a file of its own, until the record is a quarter of the cap. A value met
  // again (an answer that is also a step's text, a file written twice) is written once and gets
  // the same stand-in. A text whose file cannot be written stays whole.
  std::map<std::string, std::string, std::less<>> standIns;
  for (size_t v = 0; v < values.size() && recordBytes > cap / 4 && values[v].stored >= movableBytes(cap); ++v) {
    tried[v] = true;
    auto& text = values[v].node->get_ref<std::string&>();
    auto known = standIns.find(text);
    if (known == standIns.end()) {
      const std::string name = prefix(values[v].message) + values[v].place + ".txt";
      // One already there holds this very text for a file written earlier: it stays whatever
      // becomes of this write. One made now goes again when the write fails.
      const bool made = !texts.has(name);
      try {
        texts.write(name, text);
      } catch (const std::exception& error) {
        fail(error.what());
        continue;
      }
      if (made && groupFiles) groupFiles->push_back(texts.file(name));
      known = standIns.emplace(text, standInText(text, head, "the full text is in " + texts.file(name).string())).first;
    }
    const size_t after = storedSize(known->second);
    if (after >= values[v].stored) continue;
    recordBytes -= std::min(recordBytes, values[v].stored - after);
    text = known->second;
    changed[values[v].message] = true;
  }

  // Still past half the cap (thousands of short values add up): the shorter ones too, largest
  // first, all those of one message into one file of their own, each under its place, so that
  // many values cost a few files.
  struct Group {
    std::string file;
    Json texts = Json::object();
    bool written = false;
  };
  std::map<size_t, Group> groups;  // by message
  struct Assigned {
    size_t value;
    std::string whole;
    std::optional<size_t> group;  // the group whose file must hold it; none when already on disk
  };
  std::vector<Assigned> assigned;
  std::map<std::string, std::pair<size_t, std::string>, std::less<>> shortStandIns;  // text: group, stand-in
  for (size_t v = 0; v < values.size() && recordBytes > cap / 2; ++v) {
    if (tried[v]) continue;
    auto& text = values[v].node->get_ref<std::string&>();
    std::string standIn;
    std::optional<size_t> owner;
    if (auto known = standIns.find(text); known != standIns.end()) {
      standIn = known->second;
    } else if (auto met = shortStandIns.find(text); met != shortStandIns.end()) {
      owner = met->second.first;
      standIn = met->second.second;
    } else {
      Group& group = groups[values[v].message];
      if (group.file.empty()) group.file = freeNumberedFile(texts, prefix(values[v].message) + "texts-");
      standIn = standInText(text, shortHead,
                            "the full text is in " + texts.file(group.file).string() + ", under “" +
                                values[v].place + "”");
      // Only where it makes room worth a note.
      if (storedSize(standIn) * 2 > values[v].stored) continue;
      group.texts[values[v].place] = text;
      owner = values[v].message;
      shortStandIns.emplace(text, std::make_pair(*owner, standIn));
    }
    const size_t after = storedSize(standIn);
    if (after >= values[v].stored) continue;
    recordBytes -= std::min(recordBytes, values[v].stored - after);
    assigned.push_back({v, text, owner});
    text = std::move(standIn);
  }
  for (auto& [message, group] : groups) {
    if (group.texts.empty()) continue;
    try {
      texts.write(group.file, encodeJSONFile(group.texts));
      group.written = true;
      if (groupFiles) groupFiles->push_back(texts.file(group.file));
    } catch (const std::exception& error) {
      fail(error.what());
    }
  }
  for (Assigned& a : assigned) {
    if (a.group && !groups[*a.group].written) {
      values[a.value].node->get_ref<std::string&>() = std::move(a.whole);  // its file is not there: whole again
      continue;
    }
    changed[values[a.value].message] = true;
  }

  // Still near the cap: very many steps, each too short for a note to make room (the outputs of
  // `ls` or `git status`). A step's own fields cost as much as such texts, so whole runs' steps go
  // then, the oldest run first, each run's into one file, leaving one step that names it, until
  // the record is a quarter of the cap. Each run then keeps a few hundred bytes in the record.
  if (recordBytes > cap / 4 * 3) {
    for (size_t i = 0; i < records.size() && recordBytes > cap / 4; ++i) {
      const Json* steps = records[i].contains("steps") ? &records[i]["steps"] : nullptr;
      if (!steps || !steps->is_array() || steps->empty()) continue;
      TaskMessage message = TaskMessage::fromJSON(records[i]);
      if (movedStepsFile(message)) continue;
      Json whole = Json::array();
      for (const AgentStep& step : *message.steps) whole.push_back(step.toJSON());
      std::string text = encodeJSONFile(whole);
      const std::string file = freeNumberedFile(texts, prefix(i) + "steps-");
      AgentStep note;
      note.index = message.steps->front().index;
      note.status = AgentStepStatus::completed;
      note.startedAt = message.steps->front().startedAt;
      note.finishedAt = message.steps->back().finishedAt;
      const bool answer = endsWithAnswerStep(message);
      const size_t shown = message.steps->size() - (answer ? 1 : 0);
      note.text = std::string(kStepsMovedMark) + std::to_string(shown) + (shown == 1 ? " step" : " steps") +
                  (answer ? std::string(kAndTheAnswer) : "") + ", " + std::to_string(text.size()) + " bytes" +
                  std::string(kStepsWhere) + texts.file(file).string() + "]";
      const size_t after = encodeJSONFile(Json::array({note.toJSON()})).size();
      if (after * 2 > text.size()) continue;
      try {
        texts.write(file, text);
      } catch (const std::exception& error) {
        fail(error.what());
        continue;
      }
      if (groupFiles) groupFiles->push_back(texts.file(file));
      recordBytes -= std::min(recordBytes, text.size() - after);
      message.steps = std::vector<AgentStep>{std::move(note)};
      records[i] = message.toJSON();
      changed[i] = true;
    }
  }

  std::vector<TaskMessage> out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!changed[i]) continue;
    task.messages[i] = TaskMessage::fromJSON(records[i]);
    out.push_back(task.messages[i]);
  }
  return out;
}

}  // namespace velta

namespace velta {

namespace {

// A note movedToWorkspace left in place of a text, taken apart.
struct MovedNote {
  std::string head;
  size_t bytes = 0;
  fs::path file;
  std::optional<std::string> place;  // in a file of a message's shorter texts
};

std::optional<MovedNote> parseMovedNote(const std::string& text) {
  constexpr std::string_view where = " bytes in all — the full text is in ";
  constexpr std::string_view under = ", under “";
  constexpr std::string_view close = "”";
  const size_t mark = text.find(kMovedMark);
  if (mark == std::string::npos || !text.ends_with(']')) return std::nullopt;
  const size_t sizeAt = mark + kMovedMark.size();
  const size_t whereAt = text.find(where, sizeAt);
  if (whereAt == std::string::npos || whereAt == sizeAt || whereAt - sizeAt > 20) return std::nullopt;
  MovedNote note;
  note.head = text.substr(0, mark);
  for (size_t i = sizeAt; i < whereAt; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    note.bytes = note.bytes * 10 + size_t(text[i] - '0');
  }
  std::string rest = text.substr(whereAt + where.size(), text.size() - 1 - whereAt - where.size());
  if (const size_t u = rest.rfind(under); u != std::string::npos && rest.ends_with(close)) {
    note.place = rest.substr(u + under.size(), rest.size() - close.size() - u - under.size());
    rest.resize(u);
  }
  note.file = rest;
  return note;
}

// Reads the files notes name, each once: from the task's own folder of the data folder, or, for
// a task saved before its texts moved there, from its workspace's own .velta/outputs; never from
// anywhere else, whatever a note says.
class MovedFileReader {
 public:
  MovedFileReader(const AgentTask& task, const fs::path& textsFolder, size_t maxBytes, std::vector<UnreadFile>* missing)
      : texts_(textsFolder, task.id), taskID_(task.id), maxBytes_(maxBytes), missing_(missing) {
    if (task.workspacePath) outputs_ = (fs::path(*task.workspacePath) / ".velta" / "outputs").lexically_normal();
  }

  std::optional<std::string> text(const fs::path& file) {
    auto it = textsRead_.find(file);
    if (it == textsRead_.end()) it = textsRead_.emplace(file, read(file)).first;
    return it->second;
  }

  std::optional<Json> json(const fs::path& file) {
    auto it = jsons_.find(file);
    if (it == jsons_.end()) {
      std::optional<Json> parsed;
      if (auto text = read(file)) {
        try {
          parsed = decodeJSONText(*text);
        } catch (const std::exception& error) {
          lose(file, error.what());
        }
      }
      it = jsons_.emplace(file, std::move(parsed)).first;
    }
    return it->second;
  }

  void lose(const fs::path& file, const std::string& reason) {
    if (missing_) missing_->push_back({file, reason});
  }

 private:
  std::optional<std::string> read(const fs::path& file) {
    try {
      if (auto name = taskTextName(file, taskID_)) return texts_.read(*name, maxBytes_);
      if (outputs_.empty() || file.lexically_normal().parent_path() != outputs_) {
        lose(file, "not in the task's own folder");
        return std::nullopt;
      }
      try {
        if (!folder_) folder_ = InternalFolder::open(outputs_.parent_path(), false).subfolder("outputs", false);
        return folder_->readFile(file.filename().string(), maxBytes_);
      } catch (const std::exception&) {
        // Gone from the workspace: the copy a later save kept beside the task, when there is one.
        if (!texts_.has(file.filename().string())) throw;
        return texts_.read(file.filename().string(), maxBytes_);
      }
    } catch (const std::exception& error) {
      lose(file, error.what());
      return std::nullopt;
    }
  }

  TaskTexts texts_;
  Uuid taskID_;
  fs::path outputs_;
  size_t maxBytes_;
  std::vector<UnreadFile>* missing_;
  std::optional<InternalFolder> folder_;
  std::map<fs::path, std::optional<std::string>> textsRead_;
  std::map<fs::path, std::optional<Json>> jsons_;
};

void putTextsBack(Json& value, MovedFileReader& files) {
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) putTextsBack(item, files);
  } else if (value.is_array()) {
    for (auto& item : value) putTextsBack(item, files);
  } else if (value.is_string()) {
    const std::optional<MovedNote> note = parseMovedNote(value.get_ref<const std::string&>());
    if (!note) return;
    std::optional<std::string> whole;
    if (!note->place) {
      whole = files.text(note->file);
    } else if (auto group = files.json(note->file)) {
      if (group->contains(*note->place) && (*group)[*note->place].is_string()) whole = (*group)[*note->place].get<std::string>();
    }
    if (!whole) return;
    // A file written over since, or a text that only looks like a note, stays as it is.
    if (whole->size() != note->bytes || !whole->starts_with(note->head)) {
      files.lose(note->file, "it no longer holds the text its note names");
      return;
    }
    value = std::move(*whole);
  }
}

}  // namespace

namespace {

// The note step of a run whose steps moved, taken apart.
struct StepsNote {
  size_t count = 0;
  bool answer = false;  // "and the answer": the count leaves the answer out
  fs::path file;
};

std::optional<StepsNote> parseStepsNote(const TaskMessage& message) {
  if (!message.steps || message.steps->size() != 1) return std::nullopt;
  const AgentStep& step = message.steps->front();
  const std::string& text = step.text;
  if (!step.toolInvocations.empty() || !text.starts_with(kStepsMovedMark) || !text.ends_with(']')) return std::nullopt;
  const size_t where = text.find(kStepsWhere);
  if (where == std::string::npos) return std::nullopt;
  StepsNote note;
  size_t at = kStepsMovedMark.size();
  const size_t digits = at;
  while (at < where && at - digits <= 12 && text[at] >= '0' && text[at] <= '9')
    note.count = note.count * 10 + size_t(text[at++] - '0');
  if (at == digits || at - digits > 12) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(at, where - at);
  std::string_view after;
  for (const std::string_view word : {" steps", " step"}) {
    if (rest.starts_with(word)) {
      after = rest.substr(word.size());
      break;
    }
  }
  if (after.starts_with(kAndTheAnswer)) {
    note.answer = true;
    after.remove_prefix(kAndTheAnswer.size());
  }
  if (!after.starts_with(", ") || !after.ends_with(" bytes")) return std::nullopt;
  const size_t start = where + kStepsWhere.size();
  note.file = text.substr(start, text.size() - 1 - start);
  return note;
}

}  // namespace

std::optional<fs::path> movedStepsFile(const TaskMessage& message) {
  auto note = parseStepsNote(message);
  if (!note) return std::nullopt;
  return std::move(note->file);
}

std::optional<size_t> movedStepsCount(const TaskMessage& message) {
  const auto note = parseStepsNote(message);
  if (!note) return std::nullopt;
  // A note without the answer said is either a run without one or an older note that counted it:
  // only a run that did not complete tells which.
  if (!note->answer && message.outcome && message.outcome->kind == AgentRunOutcome::Kind::completed) return std::nullopt;
  return note->count;
}

namespace {

void putMessageBack(TaskMessage& message, MovedFileReader& files) {
  if (auto file = movedStepsFile(message)) {
    try {
      if (auto steps = files.json(*file)) message.steps = coding::decode<std::vector<AgentStep>>(*steps);
    } catch (const std::exception& error) {
      files.lose(*file, error.what());
    }
  }
  Json record = message.toJSON();
  putTextsBack(record, files);
  message = TaskMessage::fromJSON(record);
}

std::string unreadText(const UnreadFile& unread) { return unread.file.string() + ": " + unread.reason; }

}  // namespace

AgentTask withMovedTextsBack(AgentTask task, const fs::path& textsFolder, size_t maxFileBytes,
                             std::vector<std::string>* missing) {
  std::vector<UnreadFile> unread;
  MovedFileReader files(task, textsFolder, maxFileBytes, &unread);
  for (TaskMessage& message : task.messages) putMessageBack(message, files);
  if (missing)
    for (const UnreadFile& file : unread) missing->push_back(unreadText(file));
  return task;
}

TaskMessage messageWithMovedTextsBack(const AgentTask& task, TaskMessage message, const fs::path& textsFolder,
                                      size_t maxFileBytes, std::vector<UnreadFile>* missing) {
  MovedFileReader files(task, textsFolder, maxFileBytes, missing);
  putMessageBack(message, files);
  return message;
}

std::optional<std::vector<AgentStep>> movedStepsBack(const AgentTask& task, const TaskMessage& message,
                                                     const fs::path& textsFolder, size_t maxFileBytes,
                                                     std::string* why) {
  const std::optional<fs::path> file = movedStepsFile(message);
  if (!file) return std::nullopt;
  std::vector<UnreadFile> missing;
  MovedFileReader files(task, textsFolder, maxFileBytes, &missing);
  try {
    if (auto steps = files.json(*file)) return coding::decode<std::vector<AgentStep>>(*steps);
  } catch (const std::exception& error) {
    files.lose(*file, error.what());
  }
  // A reason that names the file already (the system's "cannot open <file>: …") is not given it twice.
  if (why && !missing.empty())
    *why = missing.front().reason.find(missing.front().file.string()) != std::string::npos ? missing.front().reason
                                                                                              : unreadText(missing.front());
  return std::nullopt;
}

fs::path textsFolder(const PersistenceService& persistence) {
  return persistence.rootDirectory() / std::string(kTaskTextsFolder);
}

void removeMovedFiles(const std::vector<fs::path>& files) {
  std::set<fs::path> folders;
  for (const fs::path& file : files) {
    std::error_code ec;
    fs::remove(file, ec);
    folders.insert(file.parent_path());
  }
  // A folder the failed save made stays only when something else is in it.
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::remove(folder, ec);
  }
}

namespace {

size_t textNotesIn(const Json& value) {
  return stringsWhere(value, [](const std::string& text) { return parseMovedNote(text).has_value(); });
}

}  // namespace

MovedNotes movedNotesIn(const AgentTask& task) {
  MovedNotes notes;
  for (const TaskMessage& message : task.messages) {
    if (movedStepsFile(message)) ++notes.runs;
    notes.texts += textNotesIn(message.toJSON());
  }
  return notes;
}

}  // namespace velta

namespace velta {

namespace {

// A note cutLongText left at the end of a text, taken apart.
struct CutNote {
  std::string_view before;  // the text up to the note: what the record keeps of the whole
  uint64_t bytes = 0;
  fs::path file;
};

std::optional<CutNote> parseCutNote(std::string_view text) {
  constexpr std::string_view where = " bytes in all — the full text is in ";
  const size_t mark = text.rfind(kCutMark);
  if (mark == std::string_view::npos || !text.ends_with(']')) return std::nullopt;
  const size_t sizeAt = mark + kCutMark.size();
  const size_t whereAt = text.find(where, sizeAt);
  if (whereAt == std::string_view::npos || whereAt == sizeAt || whereAt - sizeAt > 19) return std::nullopt;
  CutNote note;
  note.before = text.substr(0, mark);
  for (size_t i = sizeAt; i < whereAt; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    note.bytes = note.bytes * 10 + uint64_t(text[i] - '0');
  }
  const size_t fileAt = whereAt + where.size();
  note.file = std::string(text.substr(fileAt, text.size() - 1 - fileAt));
  if (note.file.empty()) return std::nullopt;
  return note;
}

constexpr size_t kPiece = size_t(1) << 20;

// A workspace's .velta/outputs, as InternalFolder reaches it: links followed to the workspace,
// none in .velta or outputs.
UniqueFd openOutputs(const fs::path& outputs) {
  const fs::path velta = outputs.parent_path();
  const UniqueFd workspace(::open(velta.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!workspace.valid()) throwFileError("cannot open folder", velta.parent_path(), errno);
  const UniqueFd internal(::openat(workspace.get(), ".velta", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!internal.valid()) throwFileError("cannot open folder", velta, errno);
  UniqueFd folder(::openat(internal.get(), "outputs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) throwFileError("cannot open folder", outputs, errno);
  return folder;
}

// `want` bytes from `offset` of the file, fewer only at its end.
std::string readAt(int fd, uint64_t offset, size_t want, const fs::path& path) {
  std::string data(want, '\0');
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, data.data() + got, want - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError("cannot read", path, errno);
    if (n == 0) break;
    got += size_t(n);
  }
  data.resize(got);
  return data;
}

// Where the last whole character of `piece` ends: a character cut by the piece's end waits for
// the next one.
size_t wholeCharactersEnd(std::string_view piece) {
  size_t i = piece.size();
  size_t back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(piece[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return piece.size();
  const auto lead = static_cast<unsigned char>(piece[i - 1]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
  return length > back + 1 ? i - 1 : piece.size();
}

// `text` as it stands inside a JSON string.
void putEscaped(std::string_view text, const PieceWriter& put) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  put(out);
}

}  // namespace

WholeTextReader::WholeTextReader(const AgentTask& task, fs::path textsFolder)
    : task_(task.id), textsFolder_(std::move(textsFolder)) {
  if (task.workspacePath) outputs_ = (fs::path(*task.workspacePath) / ".velta" / "outputs").lexically_normal();
}

std::optional<WholeText> WholeTextReader::check(std::string_view text, std::vector<UnreadFile>* missing) const {
  const std::optional<CutNote> note = parseCutNote(text);
  if (!note) return std::nullopt;
  auto lose = [&](const std::string& reason) -> std::optional<WholeText> {
    if (missing) missing->push_back({note->file, reason});
    return std::nullopt;
  };
  try {
    // The same places a moved text is read from, nowhere else, whatever the note names.
    const TaskTexts texts(textsFolder_, task_);
    UniqueFd fd;
    if (auto name = taskTextName(note->file, task_)) {
      fd = texts.open(*name);
    } else if (!outputs_.empty() && note->file.lexically_normal().parent_path() == outputs_) {
      const std::string name = note->file.filename().string();
      try {
        fd = openTextFileAt(openOutputs(outputs_).get(), name, note->file);
      } catch (const std::exception&) {
        if (!texts.has(name)) throw;
        fd = texts.open(name);  // gone from the workspace: the copy kept beside the task
      }
    } else {
      return lose("not in the task's own folder");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwFileError("cannot read", note->file, errno);
    if (uint64_t(info.st_size) != note->bytes) return lose("it no longer holds the text its note names");
    // The record keeps the text's first part, after what its field puts before it.
    WholeText whole;
    bool matched = false;
    for (const std::string_view prefix : {std::string_view(), kStoppedRunPrefix}) {
      if (!note->before.starts_with(prefix)) continue;
      const std::string_view head = note->before.substr(prefix.size());
      if (head.size() > note->bytes || readAt(fd.get(), 0, head.size(), note->file) != head) continue;
      whole.prefix = std::string(prefix);
      matched = true;
      break;
    }
    if (!matched) return lose("it no longer holds the text its note names");
    // A text is UTF-8; a file that is not would make the copy unreadable.
    whole.storedBytes = storedSize(whole.prefix);
    std::string carry;
    for (uint64_t at = 0; at < note->bytes; at += kPiece) {
      std::string piece = carry + readAt(fd.get(), at, size_t(std::min<uint64_t>(kPiece, note->bytes - at)), note->file);
      const size_t end = wholeCharactersEnd(piece);
      if (!isValidUtf8(std::string_view(piece).substr(0, end))) return lose("not UTF-8 text");
      whole.storedBytes += storedSize(std::string_view(piece).substr(0, end));
      carry = piece.substr(end);
    }
    if (!carry.empty()) return lose("not UTF-8 text");
    whole.file = note->file;
    whole.bytes = note->bytes;
    whole.fd = std::make_shared<UniqueFd>(std::move(fd));
    return whole;
  } catch (const std::exception& error) {
    return lose(error.what());
  }
}

void WholeTextReader::read(const WholeText& whole, const PieceWriter& put, bool escaped) const {
  auto give = [&](std::string_view piece) {
    if (escaped) {
      putEscaped(piece, put);
    } else {
      put(piece);
    }
  };
  give(whole.prefix);
  for (uint64_t at = 0; at < whole.bytes; at += kPiece) {
    const size_t want = size_t(std::min<uint64_t>(kPiece, whole.bytes - at));
    const std::string piece = readAt(whole.fd->get(), at, want, whole.file);
    if (piece.size() != want)
      throw FileError(whole.file.string() + " changed while it was read", whole.file, EIO);
    give(piece);
  }
}

namespace {

constexpr std::string_view kPlaceholderStart = "\u0001whole-";

void replaceCuts(Json& value, const WholeTextReader& reader, std::vector<UnreadFile>* missing, WholeRecord& record,
                 const std::string& tag) {
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) replaceCuts(item, reader, missing, record, tag);
  } else if (value.is_array()) {
    for (auto& item : value) replaceCuts(item, reader, missing, record, tag);
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!parseCutNote(text)) return;
    std::optional<WholeText> whole = reader.check(text, missing);
    if (!whole) {
      ++record.cutsLeft;
      return;
    }
    std::string placeholder = tag + std::to_string(record.wholes.size()) + "\u0001";
    value = placeholder;
    record.wholes.emplace_back(std::move(placeholder), std::move(*whole));
  }
}

}  // namespace

WholeRecord wholeRecord(const AgentTask& task, const WholeTextReader& reader, std::vector<UnreadFile>* missing) {
  WholeRecord record;
  record.json = task.toJSON();
  // A control character no text of the record holds unescaped: the placeholders are found in
  // the encoded record whatever its texts say.
  const std::string tag = std::string(kPlaceholderStart) + Uuid::random().toString() + "-";
  if (record.json.contains("messages")) replaceCuts(record.json["messages"], reader, missing, record, tag);
  return record;
}

namespace {

// How the encoder writes a placeholder: its control characters escaped.
std::string encodedPlaceholder(const std::string& placeholder) {
  const std::string quoted = encodeJSONFile(Json(placeholder));
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

uint64_t WholeRecord::wholeSize(std::string_view encoded) const {
  uint64_t size = encoded.size();
  for (const auto& [placeholder, whole] : wholes) size = size - encodedPlaceholder(placeholder).size() + whole.storedBytes;
  return size;
}

void writeWholeRecord(std::string_view encoded, const WholeRecord& record, const WholeTextReader& reader,
                      const PieceWriter& put) {
  // Each placeholder once, in the order the encoder wrote them.
  std::vector<std::pair<size_t, size_t>> at;  // position in `encoded`, index in record.wholes
  for (size_t i = 0; i < record.wholes.size(); ++i) {
    const std::string written = encodedPlaceholder(record.wholes[i].first);
    const size_t found = encoded.find(written);
    if (found != std::string_view::npos) at.emplace_back(found, i);
  }
  std::sort(at.begin(), at.end());
  size_t from = 0;
  for (const auto& [position, index] : at) {
    put(encoded.substr(from, position - from));
    reader.read(record.wholes[index].second, put, true);
    from = position + encodedPlaceholder(record.wholes[index].first).size();
  }
  put(encoded.substr(from));
}

size_t cutNotesIn(const Json& value) {
  return stringsWhere(value, [](const std::string& text) { return parseCutNote(text).has_value(); });
}

namespace {

void cutFilesIn(const Json& value, const fs::path& outputs, std::vector<std::string>& names) {
  if (value.is_string()) {
    const auto note = parseCutNote(value.get_ref<const std::string&>());
    if (note && note->file.lexically_normal().parent_path() == outputs) names.push_back(note->file.filename().string());
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) cutFilesIn(item, outputs, names);
  } else if (value.is_array()) {
    for (const auto& item : value) cutFilesIn(item, outputs, names);
  }
}

}  // namespace

void copyOlderMovedFiles(const AgentTask& task, const fs::path& textsFolder) {
  if (!task.workspacePath) return;
  const fs::path outputs = (fs::path(*task.workspacePath) / ".velta" / "outputs").lexically_normal();
  std::vector<std::string> prefixes;
  // The whole texts of cuts a run's transcript made there (a crashed run's steps) too.
  std::vector<std::string> names;
  for (const TaskMessage& message : task.messages) {
    prefixes.push_back("task-run-" + message.id.toString() + "-");
    prefixes.push_back("task-prompt-" + message.id.toString() + "-");
    cutFilesIn(message.toJSON(), outputs, names);
  }
  std::error_code ec;
  for (fs::directory_iterator it(outputs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.starts_with(p); }))
      names.push_back(name);
  }
  const TaskTexts texts(textsFolder, task.id);
  std::optional<InternalFolder> folder;
  for (const std::string& name : names) {
    // Best effort: a file that cannot be copied is still read where its note says.
    try {
      if (texts.has(name)) continue;
      if (!folder) folder = InternalFolder::open(outputs.parent_path(), false).subfolder("outputs", false);
      texts.write(name, folder->readFile(name, kRecordFileCap));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace velta
