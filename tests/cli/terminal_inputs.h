// Line inputs for presenter tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <fstream>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_input.h"
#include "platform/unique_fd.h"

namespace velta::testing {

// Answers from a script; nullopt in the script, or running out of it, is the end of input.
class ScriptedLines : public LineInput {
 public:
  explicit ScriptedLines(std::vector<std::optional<std::string>> lines = {})
      : lines_(lines.begin(), lines.end()) {}

  Result readLine(std::stop_token) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (lines_.empty() || !lines_.front()) return {Result::Status::endOfInput, {}};
    std::string line = *lines_.front();
    lines_.pop_front();
    return {Result::Status::line, line};
  }

  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> lines_;
  int reads_ = 0;
};

// Passes reads on to `inner` and tells, through waiting(), once a read has begun.
class WatchedInput : public LineInput {
 public:
  explicit WatchedInput(std::shared_ptr<LineInput> inner) : inner_(std::move(inner)) {}

  Result readLine(std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      reading_ = true;
    }
    changed_.notify_all();
    return inner_->readLine(stop);
  }

  Result readFreshLine(std::stop_token stop, const DiscardNotice& onDiscarded) override {
    {
      std::lock_guard lock(mutex_);
      reading_ = true;
    }
    changed_.notify_all();
    return inner_->readFreshLine(stop, onDiscarded);
  }

  // Blocks until a read has begun.
  void waitUntilReading() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reading_; });
  }

 private:
  std::shared_ptr<LineInput> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
};

// A user who answers "a" only once the run has been stopped.
class AnswerAfterStop : public LineInput {
 public:
  Result readLine(std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    return {Result::Status::line, "a"};
  }
};

// A pseudo-terminal: what is written to `controller` is what a user types on `device`.
struct Terminal {
  UniqueFd controller{posix_openpt(O_RDWR | O_NOCTTY)};
  UniqueFd device;
  Terminal() {
    if (!controller.valid() || grantpt(controller.get()) != 0 || unlockpt(controller.get()) != 0) return;
    device = UniqueFd(::open(ptsname(controller.get()), O_RDWR | O_NOCTTY));
  }
  // Types `text` and waits until the terminal has taken it (it echoes what it took).
  void type(std::string_view text) const {
    ASSERT_EQ(::write(controller.get(), text.data(), text.size()), ssize_t(text.size()));
    size_t seen = 0;
    const size_t wanted = text.size() + std::count(text.begin(), text.end(), '\n');  // "\n" echoes "\r\n"
    while (seen < wanted) {
      pollfd ready{controller.get(), POLLIN, 0};
      ASSERT_GT(::poll(&ready, 1, 10000), 0) << "the terminal never took what was typed";
      char echo[256];
      const ssize_t count = ::read(controller.get(), echo, sizeof echo);
      ASSERT_GT(count, 0);
      seen += static_cast<size_t>(count);
    }
  }
};

// Whether the thread `id` of this process sits in poll() now, as the kernel tells.
inline bool isBlockedInPoll(pid_t id) {
  if (id == 0) return false;
  std::ifstream file("/proc/self/task/" + std::to_string(id) + "/syscall");
  long number = -1;
  if (!(file >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

}  // namespace velta::testing
