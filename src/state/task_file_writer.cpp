#include "state/task_file_writer.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/file_access.h"

namespace velta {

TaskFileWriter::TaskFileWriter(PersistenceService persistence, std::function<void()> resultsReady)
    : persistence_(std::move(persistence)), resultsReady_(std::move(resultsReady)) {}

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
    Result result{job.task.id, writeFile(job)};
    lock.lock();
    results_.push_back(std::move(result));
    writing_.reset();
    changed_.notify_all();
    lock.unlock();
    resultsReady_();
    lock.lock();
  }
}

std::optional<std::string> TaskFileWriter::writeFile(const Job& job) const {
  try {
    const std::string text = persistence_.encode(job.task.toJSON());
    requireRecordSize(text, job.path);
    // Always 0600: a task's conversation is the user's alone, whatever mode an old file had.
    writeFileAtomicallyWithMode(job.path, text, 0600);
    return std::nullopt;
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace velta
