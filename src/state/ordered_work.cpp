#include "state/ordered_work.h"

#include <exception>

#include "state/background_work.h"

namespace velta {

OrderedWork::OrderedWork(Failed failed) : queue_(std::make_shared<Queue>()) { queue_->failed = std::move(failed); }

OrderedWork::~OrderedWork() = default;

void OrderedWork::post(std::function<void()> call) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->calls.push_back(std::move(call));
    if (queue_->draining) return;  // the worker under way takes it after the others
    queue_->draining = true;
  }
  BackgroundWork::instance().start([queue = queue_](std::stop_token) { drain(queue); });
}

void OrderedWork::drain(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->calls.empty()) {
        queue->draining = false;
        return;
      }
      call = std::move(queue->calls.front());
      queue->calls.pop_front();
    }
    // A throw must end neither the program nor the calls behind it.
    std::string failure;
    try {
      call();
      continue;
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "an unknown error";
    }
    if (!queue->failed) continue;
    try {
      queue->failed(std::move(failure));
    } catch (...) {
      // Nothing is left to tell.
    }
  }
}

}  // namespace velta
