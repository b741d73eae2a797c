// OrderedWork: calls made off the main thread one after another, in the order they were given,
// on BackgroundWork threads. A controller's controls go through one, so that two quick changes
// reach the engine in the order the user made them, never the other way round.
//
// Thread rule: post() on the main thread. The calls run on one worker at a time and must not
// wait for the main thread; those posted before the instance goes are still made.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velta {

class OrderedWork {
 public:
  OrderedWork();
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Runs `call` after every call posted before it has returned.
  void post(std::function<void()> call);

 private:
  struct Queue {
    std::mutex mutex;
    // Guarded by mutex.
    std::deque<std::function<void()>> calls;
    bool draining = false;  // a worker is taking the calls
  };
  static void drain(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_;
};

}  // namespace velta
