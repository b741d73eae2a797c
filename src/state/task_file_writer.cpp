#include "state/task_file_writer.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "runtime/internal_files.h"

namespace velta {

TaskFileWriter::TaskFileWriter(PersistenceService persistence, std::function<void()> resultsReady,
                               std::function<void(const Uuid&)> writing)
    : persistence_(std::move(persistence)), resultsReady_(std::move(resultsReady)), writingHook_(std::move(writing)) {}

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

void TaskFileWriter::forget(const Uuid& id) {
  std::unique_lock lock(mutex_);
  std::erase_if(queue_, [&](const Job& job) { return job.task.id == id; });
  changed_.wait(lock, [&] { return writing_ != id; });
  std::erase_if(results_, [&](const Result& result) { return result.id == id; });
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
    results_.push_back(std::move(result));
    writing_.reset();
    changed_.notify_all();
    lock.unlock();
    resultsReady_();
    lock.lock();
  }
}

std::optional<std::string> TaskFileWriter::writeFile(const Job& job, std::vector<TaskMessage>& moved) const {
  try {
    std::string text = persistence_.encode(job.task.toJSON());
    if (text.size() > kRecordFileCap) {
      // The task only grows: its oldest long texts make room, well below the cap, so that the
      // next runs do not each pay for this again.
      AgentTask smaller = job.task;
      moved = movedToWorkspace(smaller, text.size(), kRecordFileCap / 4);
      text = persistence_.encode(smaller.toJSON());
    }
    requireRecordSize(text, job.path);
    // Always 0600: a task's conversation is the user's alone, whatever mode an old file had.
    writeFileAtomicallyWithMode(job.path, text, 0600);
    return std::nullopt;
  } catch (const std::exception& error) {
    moved.clear();
    return error.what();
  }
}

namespace {

// What stays of a moved text in the task: enough to recognise it.
constexpr size_t kMovedHeadBytes = 2000;
// Shorter texts stay where they are.
constexpr size_t kMovableBytes = 16 * 1024;

std::string movedText(const std::optional<std::string>& workspacePath, const std::string& name, const std::string& text) {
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
  size_t end = std::min(kMovedHeadBytes, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\n\n… [moved: " + std::to_string(text.size()) + " bytes in all — " + note + "]";
}

size_t encodedSize(const TaskMessage& message) { return encodeJSONFile(message.toJSON()).size(); }

}  // namespace

std::vector<TaskMessage> movedToWorkspace(AgentTask& task, size_t recordBytes, size_t targetBytes) {
  std::vector<TaskMessage> changed;
  for (TaskMessage& message : task.messages) {
    if (recordBytes <= targetBytes) break;
    if (message.kind != TaskMessage::Kind::agentRun) continue;
    const size_t before = encodedSize(message);
    const std::string prefix = "task-run-" + message.id.toString() + "-";
    bool moved = false;
    auto move = [&](std::string& text, const std::string& what) {
      if (text.size() < kMovableBytes) return;
      text = movedText(task.workspacePath, prefix + what + ".txt", text);
      moved = true;
    };
    // The message's text is often its outcome's and its answer step's too: moved once, and the
    // same stand-in put in each place.
    const std::string original = message.text;
    move(message.text, "text");
    if (message.outcome) {
      if (moved && message.outcome->text == original) {
        message.outcome->text = message.text;
      } else {
        move(message.outcome->text, "outcome");
      }
    }
    if (message.steps) {
      for (AgentStep& step : *message.steps) {
        const std::string name = "step" + std::to_string(step.index);
        if (moved && step.text == original) {
          step.text = message.text;
        } else {
          move(step.text, name + "-text");
        }
        if (step.thinking) move(*step.thinking, name + "-thinking");
      }
    }
    if (!moved) continue;
    const size_t after = encodedSize(message);
    recordBytes -= std::min(recordBytes, before > after ? before - after : 0);
    changed.push_back(message);
  }
  return changed;
}

}  // namespace velta
