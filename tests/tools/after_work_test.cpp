// The work that follows commands: a launch waits for a check running elsewhere, so it finds what
// that check left; what a preparation made is given back beside the checks, never by a launch, and
// a wait for it ends when it has run. Rounds while a line runs end with it: none after, and one
// under way is waited for.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
  std::atomic<bool> launching{true}, givenBackByTheLaunch{false};
  const std::thread::id launcher = std::this_thread::get_id();
  afterResult([&] {
    givenBackByTheLaunch = launching && std::this_thread::get_id() == launcher;
    givenBack = true;
  }, &owner);
  runDueAfterWork();
  launching = false;
  EXPECT_TRUE(checked.load()) << "the launch went on before the check had run";
  EXPECT_FALSE(givenBackByTheLaunch.load()) << "the launch gave back a command's folders itself";
  EXPECT_TRUE(awaitAfterWork(&owner, 10s));
  EXPECT_TRUE(givenBack.load());
  ::waitpid(child, nullptr, 0);
}

TEST(AfterWork, RoundsEndWithTheirOwnerAndWaitForOneUnderWay) {
  std::atomic<int> started{0}, finished{0};
  {
    RoundsWhile rounds([&] {
      ++started;
      std::this_thread::sleep_for(200ms);
      ++finished;
    });
    ASSERT_TRUE(velta::testing::waitUntil([&] { return started.load() > 0; }, 10s));
  }
  EXPECT_EQ(finished.load(), started.load()) << "the end did not wait for the round under way";
  const int ran = started.load();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(started.load(), ran) << "a round ran after the end";
}

}  // namespace
}  // namespace velta
