// The work that follows commands: a launch waits for a check running elsewhere, so it finds what
// that check left; what a preparation made is given back beside the checks, never in a launch's
// way, and a wait for it ends when it has run, or when its time is up.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "exec/after_command.h"
#include "support/process_watch.h"

namespace velta {
namespace {

using namespace std::chrono_literals;

TEST(AfterWork, ALaunchWaitsForTheCheckButNotForWhatIsGivenBack) {
  const int owner = 0;
  // A command's last process, ending a moment from now: its check then runs on the watcher.
  const pid_t child = ::fork();
  if (child == 0) {
    ::usleep(50'000);
    ::_exit(0);
  }
  UniqueFd process(int(::syscall(SYS_pidfd_open, child, 0)));
  ASSERT_TRUE(process.valid());
  std::atomic<bool> checkStarted{false}, checked{false}, givenBack{false};
  afterLastProcess(std::move(process), [&] {
    checkStarted = true;
    std::this_thread::sleep_for(300ms);
    checked = true;
  }, &owner);
  ASSERT_TRUE(velta::testing::waitUntil([&] { return checkStarted.load(); }, 10s));
  // While the watcher checks, a command's folders wait to be given back; a launch then looks.
  std::promise<void> go;
  std::shared_future<void> mayGo = go.get_future().share();
  afterResult([mayGo, &givenBack] {
    mayGo.wait();
    givenBack = true;
  }, &owner);
  runDueAfterWork();
  EXPECT_TRUE(checked.load()) << "the launch went on before the check had run";
  EXPECT_FALSE(givenBack.load());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(awaitAfterWork(&owner, 100ms)) << "what is given back has not run yet";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  go.set_value();
  EXPECT_TRUE(awaitAfterWork(&owner, 10s));
  EXPECT_TRUE(givenBack.load());
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace velta
