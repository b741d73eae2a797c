// Holds a task export or import on its worker at a point the test picks, so that what the window
// shows meanwhile is seen without any timing: the worker waits until the test lets it go on, or
// until the work is cancelled.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace velta::testing {

class TransferGate {
 public:
  // On the worker: says it got here, then waits to be let go (or, given a stop, to be stopped).
  void hold(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ++reached_;
    changed_.notify_all();
    changed_.wait(lock, stop, [this] { return open_; });
  }
  int reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  // Blocks until a worker has got here: for threads that have no event loop to turn meanwhile.
  void waitReached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_ > 0; });
  }
  void letGo() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int reached_ = 0;
  bool open_ = false;
};

// Lets the gate go when the test leaves, however it leaves: a held worker would block the end.
struct LetGoOnExit {
  TransferGate& gate;
  ~LetGoOnExit() { gate.letGo(); }
};

}  // namespace velta::testing
