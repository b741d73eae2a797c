#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "cli/termination_signals.h"

namespace velta {
namespace termination_signals_test {
namespace {

// Signals sent to the whole process reach the watcher, one call each, in order; destroying the
// watcher ends its thread. The test's own mask is restored afterwards.
TEST(TerminationSignals, WatcherTakesEachSignalUntilDestroyed) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  blockTerminationSignals();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> seen;
  auto waitFor = [&](size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  };
  {
    TerminationSignalWatcher watcher([&](int signal) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(signal);
      }
      changed.notify_all();
    });
    // To this whole process, as a terminal or `kill` sends it. Not through signalProcess, which
    // takes children only and refuses pid 1: the test may be the first process of its namespace.
    EXPECT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_TRUE(waitFor(1));
    EXPECT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(waitFor(2));
  }
  EXPECT_EQ(seen, (std::vector<int>{SIGINT, SIGTERM}));

  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGINT));
  EXPECT_FALSE(sigismember(&pending, SIGTERM));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace termination_signals_test
}  // namespace velta
