#include "cli/events_shown.h"

namespace velta {

bool EventsShown::waitUntilShown(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (ended_) return true;
  const uint64_t ticket = ++asked_;
  wake_.request_stop();
  return shown_.wait(lock, stop, [&] { return ended_ || answered_ >= ticket; });
}

std::stop_token EventsShown::waitToken() {
  std::lock_guard lock(mutex_);
  covered_ = asked_;
  // An ask still open keeps the wait woken; otherwise the next ask needs a fresh source.
  if (answered_ >= asked_ && wake_.stop_requested()) wake_ = std::stop_source();
  return wake_.get_token();
}

void EventsShown::caughtUp() {
  {
    std::lock_guard lock(mutex_);
    answered_ = covered_;
  }
  shown_.notify_all();
}

void EventsShown::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  shown_.notify_all();
}

}  // namespace velta
