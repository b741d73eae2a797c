// How a headless run hears Ctrl-C, a termination request and a hang-up. SIGINT, SIGTERM and
// SIGHUP are blocked in every thread and taken, one at a time, by a single watcher thread, which
// hands each to the run (to cancel it). No signal handler ever runs, so nothing
// async-signal-unsafe can happen in one, and the process never dies by these signals while the
// run's threads still live: the run ends itself and the program returns its exit code.
//
// Thread rule: blockTerminationSignals() must be called before the process starts any other
// thread (a thread inherits the mask of the thread that starts it), so no thread is left that
// could take the signals with their default, fatal action. Child processes are started with an
// empty mask of their own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace velta {

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and every thread it starts afterwards.
void blockTerminationSignals();

class TerminationSignalWatcher {
 public:
  // Starts the watcher thread; `onSignal` runs on it with SIGINT, SIGTERM or SIGHUP, once per
  // signal, never twice at once. Requires: blockTerminationSignals() was called first.
  explicit TerminationSignalWatcher(std::function<void(int signal)> onSignal);
  // Ends and joins the watcher thread; `onSignal` is not called afterwards.
  ~TerminationSignalWatcher();

  TerminationSignalWatcher(const TerminationSignalWatcher&) = delete;
  TerminationSignalWatcher& operator=(const TerminationSignalWatcher&) = delete;

 private:
  void watch();

  const std::function<void(int)> onSignal_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace velta
