// Signals and waits on pids no child of ours can have: refused before they reach the system.
// Only signal 0 is ever asked for, so a helper that let one through would probe, not harm.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process_signal.h"

namespace velta {
namespace process_signal_test {
namespace {

// -1 is every process the caller may signal, 0 its own group, 1 init; as a group, -1 is init
// and -2 the kernel's thread parent. The system would answer each of these probes.
TEST(ProcessSignal, RefusesEveryPidThatIsNoChildOfOurs) {
  const pid_t refused[] = {INT_MIN, -2, -1, 0, 1};
  for (pid_t pid : refused) {
    SCOPED_TRACE(pid);
    errno = 0;
    EXPECT_FALSE(signalProcess(pid, 0));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_FALSE(signalProcessGroup(pid, 0));
    EXPECT_EQ(errno, EINVAL);
    int status = 12345;
    struct rusage usage {};
    for (struct rusage* with : {static_cast<struct rusage*>(nullptr), &usage}) {
      errno = 0;
      EXPECT_EQ(waitForProcess(pid, &status, WNOHANG, with), -1);
      EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(status, 12345) << "nothing was reaped";
  }
}

// The same calls reach a process that is there: a child of this test's own, leading its own
// group (never the test itself, which may be pid 1 of a namespace of its own).
TEST(ProcessSignal, PassesARealPidOn) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    for (;;) ::pause();
  }
  ::setpgid(child, child);  // also here: the test must not wait on the child to do it
  ASSERT_GT(child, 1);
  EXPECT_TRUE(signalProcess(child, 0));
  EXPECT_TRUE(signalProcessGroup(child, 0));
  int status = 0;
  EXPECT_EQ(waitForProcess(child, &status, WNOHANG), 0) << "still running";
  EXPECT_TRUE(signalProcessGroup(child, SIGKILL));
  pid_t reaped;
  do {
    reaped = waitForProcess(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  EXPECT_EQ(reaped, child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  errno = 0;
  EXPECT_EQ(waitForProcess(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "asked of the system, which has no such child of ours now";
}

}  // namespace
}  // namespace process_signal_test
}  // namespace velta
