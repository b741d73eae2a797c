// OrderedWork: calls made off the main thread one after another, in the order they were given,
// on BackgroundWork threads. A controller's controls go through one, so that two quick changes
// reach the engine in the order the user made them, never the other way round.
//
// Thread rule: post() on the main thread. The calls run on one worker at a time and must not
// wait for the main thread; those posted before the instance goes are still made. A call that
// throws is handed, as its message, to `failed` on the worker (it must only post the news); the
// calls after it are still made.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velta {

class OrderedWork {
 public:
  using Failed = std::function<void(std::string message)>;
  explicit OrderedWork(Failed failed = {});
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
    Failed failed;          // constant after construction
  };
  static void drain(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_;
};

}  // namespace velta
