// Small fixtures of the state layer's tests: a settable clock, a fresh persistence root per
// test, and tasks built in one line.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "model/agent_task.h"
#include "model/persistence.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace velta::testing {

class SetClock final : public Clock {
 public:
  Date current = Date(std::chrono::seconds(1'800'000'000));
  Date now() const override { return current; }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(current.time_since_epoch());
  }
};

// A persistence root of its own in the sandbox.
inline PersistenceService freshRoot(const std::string& label) {
  return PersistenceService(makeTempFolder(label) / "VeltaAgent");
}

inline Date at(int64_t secondsSinceEpoch) { return Date(std::chrono::seconds(secondsSinceEpoch)); }

inline AgentTask makeTask(std::string title, Date updatedAt, AgentTaskStatus status = AgentTaskStatus::idle) {
  AgentTask task;
  task.title = std::move(title);
  task.createdAt = updatedAt;
  task.updatedAt = updatedAt;
  task.status = status;
  task.modelID = "claude-sonnet-5";
  return task;
}

inline mode_t fileMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace velta::testing
