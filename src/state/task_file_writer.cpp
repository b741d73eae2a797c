#include "state/task_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "runtime/internal_files.h"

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
  if (writing_ != id) return true;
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
    lock.unlock();
    for (const auto& call : after) call();
    lock.lock();
    writing_.reset();
    changed_.notify_all();
    lock.unlock();
    if (!forgotten) resultsReady_();
    lock.lock();
  }
}

std::optional<std::string> TaskFileWriter::writeFile(const Job& job, std::vector<TaskMessage>& moved) const {
  try {
    std::string text = persistence_.encode(job.task.toJSON());
    if (text.size() > cap_) {
      // The task only grows: its oldest long texts make room, well below the cap, so that the
      // next runs do not each pay for this again.
      AgentTask smaller = job.task;
      moved = movedToWorkspace(smaller, text.size(), cap_ / 4, cap_);
      text = persistence_.encode(smaller.toJSON());
    }
    requireRecordSize(text, job.path);
    if (text.size() > cap_)
      throw FileError(job.path.string() + " would take " + std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(cap_) + " a task may hold",
                      job.path, EFBIG);
    // Always 0600: a task's conversation is the user's alone, whatever mode an old file had.
    writeFileAtomicallyWithMode(job.path, text, 0600);
    return std::nullopt;
  } catch (const std::exception& error) {
    moved.clear();
    return error.what();
  }
}

namespace {

// What stays of a moved text is enough to recognise it, measured as it is stored (a control
// character takes six bytes there); shorter texts are not worth a file. Both follow the cap, so
// that a record keeps the same proportions whatever cap it is written under (64 MB: 2 KB kept,
// 16 KB and more moved).
size_t headBytes(size_t cap) { return std::max<size_t>(cap >> 15, 16); }
size_t movableBytes(size_t cap) { return std::max<size_t>(cap >> 12, 64); }

constexpr std::string_view kMovedMark = "\n\n… [moved: ";

// What the shared encoder writes for one byte of a text.
size_t storedBytes(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

std::string movedText(const std::optional<std::string>& workspacePath, const std::string& name, const std::string& text,
                      size_t head) {
  std::string note;
  if (!workspacePath) {
    note = "the full text could not be kept: the task has no workspace";
  } else {
    const std::filesystem::path file = std::filesystem::path(".velta/outputs") / name;
    try {
      writeInternalFile(*workspacePath, file, text);
      note = "the full text is in " + (std::filesystem::path(*workspacePath) / file).string();
    } catch (const std::exception& error) {
      note = std::string("the full text could not be kept: ") + error.what();
    }
  }
  size_t end = 0;
  for (size_t stored = 0; end < text.size() && stored + storedBytes(static_cast<unsigned char>(text[end])) <= head; ++end)
    stored += storedBytes(static_cast<unsigned char>(text[end]));
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + std::string(kMovedMark) + std::to_string(text.size()) + " bytes in all — " + note + "]";
}

// What movedText left: moved once, it is not moved again, whatever its note's length.
bool isStandIn(std::string_view text, size_t head) {
  const size_t mark = text.find(kMovedMark);
  return mark != std::string_view::npos && mark <= head && text.ends_with(']');
}

// Moves every string of one message's record at least `movable` bytes long, wherever it sits:
// the walk goes over the record as it is written, so a field added later is covered too. A value
// met again (an answer that is also a step's text, a file written twice) is moved once and gets
// the same stand-in.
struct MessageMover {
  const std::optional<std::string>& workspacePath;
  std::string prefix;
  size_t movable;
  size_t head;
  std::map<std::string, std::string, std::less<>>& standIns;  // a moved text and what replaced it
  bool moved = false;

  void walk(Json& value, const std::string& place) {
    if (value.is_string()) {
      auto& text = value.get_ref<std::string&>();
      if (text.size() < movable || isStandIn(text, head)) return;
      auto known = standIns.find(text);
      if (known == standIns.end()) {
        std::string standIn = movedText(workspacePath, prefix + place + ".txt", text, head);
        known = standIns.emplace(std::move(text), std::move(standIn)).first;
      }
      text = known->second;
      moved = true;
    } else if (value.is_object()) {
      for (auto& [key, item] : value.items()) walk(item, place.empty() ? key : place + "-" + key);
    } else if (value.is_array()) {
      for (size_t i = 0; i < value.size(); ++i) walk(value[i], place + "-" + std::to_string(i));
    }
  }
};

}  // namespace

std::vector<TaskMessage> movedToWorkspace(AgentTask& task, size_t recordBytes, size_t targetBytes, size_t cap) {
  std::map<Uuid, TaskMessage> changed;
  std::map<std::string, std::string, std::less<>> standIns;
  // Long values first; should the record still be past the target, the shorter ones too.
  // Never below what a stand-in itself takes: a move must make room, and ids, dates and names
  // stay what they are.
  for (const size_t movable : {movableBytes(cap), std::max(movableBytes(cap) / 4, 2 * headBytes(cap) + 1024)}) {
    for (TaskMessage& message : task.messages) {
      if (recordBytes <= targetBytes) break;
      Json json = message.toJSON();
      const char* kind = message.kind == TaskMessage::Kind::agentRun ? "task-run-" : "task-prompt-";
      MessageMover mover{task.workspacePath, kind + message.id.toString() + "-", movable, headBytes(cap), standIns};
      mover.walk(json, "");
      if (!mover.moved) continue;
      // Measured only for a message that changed: most of a long task's are left as they are.
      const size_t before = encodeJSONFile(message.toJSON()).size();
      message = TaskMessage::fromJSON(json);
      const size_t after = encodeJSONFile(message.toJSON()).size();
      recordBytes -= std::min(recordBytes, before > after ? before - after : 0);
      changed.insert_or_assign(message.id, message);
    }
  }
  std::vector<TaskMessage> out;
  for (const TaskMessage& message : task.messages)
    if (changed.contains(message.id)) out.push_back(message);
  return out;
}

}  // namespace velta
