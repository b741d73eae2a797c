// The processes a contained command meets: only its own are in view, a fork bomb is ended at the
// process cap while the program and the test go on, and a launch when the system is out of
// processes is a launch error. Each case runs real commands and looks at what happened. CI runs
// these as root and as an ordinary user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "exec/execution_service.h"
#include "support/kernel_lack.h"
#include "support/process_watch.h"
#include "support/test_support.h"
#include "tool_harness.h"

namespace velta {
namespace containment_processes_test {
namespace {

using ::testing::HasSubstr;
using velta::testing::makeTempFolder;

bool kernelHolds(ExecutionLimit limit) {
  const KernelSupport& kernel = kernelSupport();
  return kernel.pidNamespaces && kernel.mountNamespaces && !containmentGap(limit);
}

#define SKIP_WITHOUT(limit) \
  if (!kernelHolds(limit)) SKIP_WHERE_LACKING(velta::testing::kernelLacking(limit))

// A fork bomb loads the whole machine: its tests run alone (ctest's fork_bombs, RUN_SERIAL), never
// beside other tests whose timing it would upset.
#define SKIP_UNLESS_ALONE() \
  if (std::getenv("VELTA_FORK_BOMB_TESTS") == nullptr) GTEST_SKIP() << "runs alone: ctest -R fork_bombs"

ExecutionResult run(const std::string& command, ExecutionLimit limit, double timeout = 60) {
  static const std::filesystem::path workspace = makeTempFolder("processes");
  ExecutionConfiguration configuration;
  configuration.killGracePeriod = 0.5;
  ExecutionService service(configuration);
  return service.runProcess("/bin/bash", {"-c", command}, workspace, timeout, nullptr, {}, {limit, workspace});
}

// The pids of this process's descendants that still run (not zombies), from /proc.
std::vector<pid_t> descendants() {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read whole at once: the process may end meanwhile.
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(buffer, size_t(n));
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z') continue;
    parents[pid_t(std::stol(name))] = pid_t(std::atol(stat.c_str() + close + 4));
  }
  std::vector<pid_t> out;
  for (const auto& [pid, parent] : parents) {
    for (pid_t up = parent; up > 0;) {
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
      auto found = parents.find(up);
      up = found == parents.end() ? 0 : found->second;
    }
  }
  return out;
}

std::string left() {
  std::string out;
  for (pid_t pid : descendants()) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    out += std::to_string(pid) + ": " + velta::testing::readFile(proc / "stat") + "\n";
  }
  return out;
}

// A process of the test's own, outside every command, with `canary` in its command line and
// environment; killed with its sleep when the case ends.
struct Outsider {
  pid_t pid = -1;
  explicit Outsider(const std::string& canary) {
    const std::string variable = "VELTA_OUTSIDER=" + canary;
    char* const environment[] = {const_cast<char*>(variable.c_str()), nullptr};
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::execle("/bin/sh", "sh", "-c", "sleep 120; true", canary.c_str(), nullptr, environment);
      ::_exit(127);
    }
  }
  ~Outsider() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(Containment, OtherProcessesAreOutOfViewUnderALimitAndInViewUnderNone) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  // Looked for by a pattern its own command line never matches.
  const std::string canary = "outsider-canary-" + std::to_string(::getpid());
  const std::string spelled = "'outsider-canar[y]-" + std::to_string(::getpid()) + "'";
  Outsider outsider(canary);
  ASSERT_GT(outsider.pid, 0);
  ASSERT_TRUE(velta::testing::waitUntil(
      [&] {
        std::ifstream in("/proc/" + std::to_string(outsider.pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(canary) != std::string::npos;
      },
      std::chrono::seconds(10)));
  const std::string look = "cat /proc/*/cmdline /proc/*/environ 2>/dev/null | tr '\\0' '\\n' | grep -c " + spelled +
                           "; ps -e -o args= | grep -c " + spelled +
                           // Its pid 1, the keeper, is a copy of the program that runs it: no words of that one's.
                           "; tr -d '\\0' < /proc/1/cmdline | wc -c; true";

  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    SCOPED_TRACE(limitName(limit));
    ExecutionResult seen = run(look, limit);
    EXPECT_EQ(seen.stdout_, "0\n0\n0\n") << seen.combinedOutput;
    EXPECT_FALSE(seen.otherProcessesVisible);
    // What a command asks about its own processes still answers.
    ExecutionResult own = run(
        // Asked once the background child runs sleep: a loaded machine may not have it there yet.
        "sleep 30 & child=$!; until [ \"$(cat /proc/$child/comm)\" = sleep ]; do sleep 0.01; done; "
        "pgrep -x sleep; ps -e -o pid=,comm= | grep -c sleep; grep -c '^Pid:' /proc/self/status; kill $child",
        limit);
    EXPECT_THAT(own.stdout_, ::testing::MatchesRegex("[0-9]+\n1\n1\n")) << own.combinedOutput;
    EXPECT_EQ(own.exitCode, 0) << own.combinedOutput;
  }
  // None is the program itself: the outsider is there.
  ExecutionResult none = run(look, ExecutionLimit::none);
  EXPECT_THAT(none.stdout_, ::testing::MatchesRegex("[1-9][0-9]*\n[1-9][0-9]*\n[1-9][0-9]*\n")) << none.combinedOutput;
}

bool writeAll(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return whole;
}

// Into a user and mount namespace of its own, its ids mapped to themselves.
bool enterOwnNamespaces() {
  const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  writeAll("/proc/self/setgroups", "deny");
  return writeAll("/proc/self/uid_map", uid + " " + uid + " 1\n") &&
         writeAll("/proc/self/gid_map", gid + " " + gid + " 1\n");
}

// A container that masks part of its /proc (a file system over /proc/sys, locked by a user
// namespace below it) leaves no /proc of the command's own to be made: the command runs all the
// same, and the result says what it could see.
TEST(Containment, WhereTheKernelRefusesAProcOfItsOwnTheCommandRunsAndTheGapIsSaid) {
  SKIP_WITHOUT(ExecutionLimit::readOnly);
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(said[0]);
    if (!enterOwnNamespaces() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("masked", "/proc/sys", "tmpfs", MS_RDONLY, nullptr) != 0 || !enterOwnNamespaces()) {
      ::_exit(77);
    }
    std::string text;
    try {
      ExecutionResult result = run("echo ran; ls /proc | grep -c '^[0-9]'", ExecutionLimit::readOnly);
      text = result.stdout_ + (result.otherProcessesVisible ? "visible" : "hidden");
    } catch (const std::exception& error) {
      text = error.what();
    }
    ssize_t ignored = ::write(said[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(said[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(said[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) SKIP_WHERE_LACKING("no user and mount namespaces here to mask a /proc in");
  EXPECT_THAT(text, ::testing::StartsWith("ran\n")) << text;
  EXPECT_THAT(text, ::testing::EndsWith("visible")) << text;
}

// Makes room for a fork bomb to meet the process cap before any other limit, whatever the machine
// leaves, and bounds what it could do should the cap fail: as root (whom no process limit holds)
// a pids cgroup of its own at the top of the hierarchy, where no lower limit above it applies;
// as a user, a process limit of kBound (raised within the hard limit, or lowered). Undone at the
// end of the case. Not held, with the reason, where the machine leaves no such room.
class BoundedProcesses {
 public:
  // What the bomb needs beyond what runs already: the cap, the keeper's hold above it and more.
  static constexpr int kRoom = kCommandProcessCap + 512;
  // No more than that: every task a root bomb holds at the bound spins on its refused forks, and
  // the keeper shares the CPUs with all of them before it counts (on 2 cores, 4096 of them took
  // it up to 50 s a bomb).
  static constexpr int kBound = kRoom;

  BoundedProcesses() {
    if (const int room = systemRoom(); room < kRoom) {
      why_ = "the system has room for only " + std::to_string(room) + " more tasks";
      return;
    }
    if (::geteuid() != 0) {
      ::getrlimit(RLIMIT_NPROC, &before_);
      rlimit bound = before_;
      bound.rlim_cur = std::min<rlim_t>(before_.rlim_max, kBound);
      if (bound.rlim_cur < rlim_t(kRoom)) {
        why_ = "the process limit here allows only " + std::to_string(bound.rlim_cur);
        return;
      }
      held_ = ::setrlimit(RLIMIT_NPROC, &bound) == 0;
      if (!held_) why_ = std::string("cannot set the process limit: ") + std::strerror(errno);
      return;
    }
    const std::filesystem::path root = "/sys/fs/cgroup/pids";
    why_ = "no pids cgroup hierarchy at " + root.native() + " to hold the bomb in";
    if (!std::filesystem::exists(root / "cgroup.procs")) return;
    std::ifstream self("/proc/self/cgroup");
    for (std::string line; std::getline(self, line);) {
      const size_t at = line.find(":pids:");
      if (at != std::string::npos) home_ = root / line.substr(at + 7);
    }
    if (home_.empty()) return;
    // Named after this test process's own sandbox: as the first of a pid namespace, every test
    // process has the same pid.
    group_ = root / ("velta-bomb-" + velta::testing::sandboxRoot().filename().native());
    std::error_code error;
    // One left by a case that never ended is this test's own, and taken again.
    std::filesystem::create_directory(group_, error);
    if (error) {
      why_ = "cannot make the cgroup " + group_.native() + ": " + error.message();
      return;
    }
    held_ = write(group_ / "pids.max", std::to_string(kBound)) &&
            write(group_ / "cgroup.procs", std::to_string(::getpid()));
    if (!held_) why_ = "cannot enter the cgroup " + group_.native();
  }
  ~BoundedProcesses() {
    if (::geteuid() != 0) {
      if (held_) ::setrlimit(RLIMIT_NPROC, &before_);
      return;
    }
    if (group_.empty()) return;
    write(home_ / "cgroup.procs", std::to_string(::getpid()));
    // Thousands of ended processes may take a while to go on a loaded machine; the next case
    // must not start in a group they still fill.
    velta::testing::waitUntil([&] { return ::rmdir(group_.c_str()) == 0; }, std::chrono::seconds(120));
  }
  bool held() const { return held_; }
  const std::string& why() const { return why_; }

 private:
  static bool write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return bool(out);
  }

  // How many more tasks the system as a whole may start: its thread and pid limits less what runs.
  static int systemRoom() {
    auto number = [](const char* file) {
      long value = 0;
      std::ifstream(file) >> value;
      return value;
    };
    std::ifstream loadavg("/proc/loadavg");
    std::string skip, running;
    loadavg >> skip >> skip >> skip >> running;
    const long tasks = std::atol(running.c_str() + running.find('/') + 1);
    return int(std::min(number("/proc/sys/kernel/threads-max"), number("/proc/sys/kernel/pid_max")) - tasks);
  }

  bool held_ = false;
  std::string why_;
  rlimit before_{};
  std::filesystem::path home_, group_;
};

TEST(Containment, AForkBombIsEndedAtTheProcessCapAndEverythingElseGoesOn) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  SKIP_UNLESS_ALONE();
  BoundedProcesses bounded;
  if (!bounded.held()) SKIP_WHERE_LACKING(bounded.why());
  struct Case {
    const char* name;
    ExecutionLimit limit;
    std::string line;
  };
  // The shell's bomb under each limit, the others under one each: the keeper counts alike under
  // both, and each bomb takes seconds of a machine given over to it.
  const std::string bash = ":(){ :|:& };:; while :; do sleep 1; done";
  const std::vector<Case> bombs{
      // The bomb's first shell stays, so the result is in only once the keeper said why. `wait`
      // would not keep it: the bomb's first job ends at once, and the saying would be left to how
      // fast the bomb grows on this machine.
      {"bash", ExecutionLimit::readOnly, bash},
      {"bash", ExecutionLimit::workspace, bash},
      // Each refused fork is tried again, as bash does: a bomb whose processes die at their first
      // refusal may fall apart by itself before anything counts it.
      {"python", ExecutionLimit::readOnly,
       "/usr/bin/python3 -c 'import os\nwhile True:\n try: os.fork()\n except OSError: pass'"},
      // Threads are tasks as processes are: one process that starts threads until refused, and
      // then keeps trying.
      {"python threads", ExecutionLimit::workspace,
       "/usr/bin/python3 -c 'import threading, time\n"
       "while True:\n"
       " try: threading.Thread(target=time.sleep, args=(600,), daemon=True).start()\n"
       " except RuntimeError: time.sleep(0.01)'"},
  };
  for (const Case& bomb : bombs) {
    const ExecutionLimit limit = bomb.limit;
    SCOPED_TRACE(std::string(limitName(limit)) + ", " + bomb.name);
    ExecutionResult result = run(bomb.line, limit, 120);
    EXPECT_TRUE(result.endedAtProcessCap) << "exit " << result.exitCode.value_or(-1) << " after " << result.duration
                                          << " s: " << result.combinedOutput.substr(0, 2000);
    EXPECT_NE(result.termination, ExecutionTermination::timedOut());
    // Nothing of it is left, and this process still starts others.
    EXPECT_TRUE(velta::testing::waitUntil([] { return descendants().empty(); }, std::chrono::seconds(120)))
        << left();
    EXPECT_EQ(std::system("true"), 0);
    ExecutionResult after = run("echo after", limit);
    EXPECT_EQ(after.stdout_, "after\n");
    EXPECT_FALSE(after.endedAtProcessCap);
  }
}

// The step says it in one line, is no success, and is never offered a looser limit, which would
// run the bomb again with no cap.
TEST(Containment, AForkBombEndedAtTheCapIsSaidAndNeverRunLooser) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  SKIP_UNLESS_ALONE();
  BoundedProcesses bounded;
  if (!bounded.held()) SKIP_WHERE_LACKING(bounded.why());
  velta::testing::ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approvedAutomatically(),
                                                            ApprovalResolution::approve()});
  auto result = harness.call(
      "bash", Json{{"command", "/usr/bin/python3 -c 'import os\nwhile True:\n try: os.fork()\n except OSError: pass'"},
                   {"timeout_seconds", 120}});
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.content, HasSubstr("\n[The command ran more than " + std::to_string(kCommandProcessCap) +
                                        " processes at once and was ended.]\n"));
  for (const auto& asked : harness.approvals->asked()) EXPECT_FALSE(asked.request.withoutLimit);
  EXPECT_EQ(harness.entries().size(), 1u);
  // The screen hears it live, and the step's record keeps it.
  const std::string cap =
      "The command ran more than " + std::to_string(kCommandProcessCap) + " processes at once and was ended.";
  bool said = false;
  for (const ToolOutputChunk& chunk : harness.chunks()) {
    said = said || (chunk.kind == ToolOutputChunk::Kind::note && chunk.text == cap);
  }
  EXPECT_TRUE(said);
  EXPECT_NE(std::find(harness.record->limitNotes.begin(), harness.record->limitNotes.end(), cap),
            harness.record->limitNotes.end());
}

TEST(Containment, ManyProcessesBelowTheCapAreNotEnded) {
  SKIP_WITHOUT(ExecutionLimit::workspace);
  SKIP_UNLESS_ALONE();
  BoundedProcesses bounded;
  if (!bounded.held()) SKIP_WHERE_LACKING(bounded.why());
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> bursts{
      {"a parallel build's burst", "for i in $(seq 200); do sleep 0.2 & done; wait; echo done"},
  };
  for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
    for (const Case& burst : bursts) {
      SCOPED_TRACE(std::string(limitName(limit)) + ", " + burst.name);
      ExecutionResult result = run(burst.line, limit);
      EXPECT_FALSE(result.endedAtProcessCap);
      EXPECT_EQ(result.stdout_, "done\n") << result.combinedOutput.substr(0, 2000);
      EXPECT_EQ(result.exitCode, 0);
    }
  }
}

// A launch in a process that may start no other, as the program is under a fork bomb of the
// user's: with no launching thread yet, and with one that cannot fork. The child process says
// what the launch threw; a crash or any other exception fails the case.
TEST(Containment, ALaunchWithNoProcessLeftIsALaunchError) {
  for (bool launchedBefore : {false, true}) {
    SCOPED_TRACE(launchedBefore ? "with a launching thread" : "before any launch");
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(said[0]);
      ExecutionService service;
      const std::filesystem::path folder = "/";
      if (launchedBefore) service.runProcess("/bin/true", {}, folder, 10.0, nullptr);
      // Root is never held by the process limit: the child becomes an ordinary user first.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(3);
      }
      rlimit one{1, 1};
      if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(4);
      try {
        service.runProcess("/bin/true", {}, folder, 10.0, nullptr, {}, {ExecutionLimit::readOnly, folder});
      } catch (const ExecutionLaunchError& error) {
        const std::string text = error.what();
        ssize_t ignored = ::write(said[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
      } catch (const std::exception& error) {
        const std::string text = std::string("not a launch error: ") + error.what();
        ssize_t ignored = ::write(said[1], text.data(), text.size());
        (void)ignored;
        ::_exit(5);
      }
      ::_exit(6);
    }
    ::close(said[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the launch crashed, signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_THAT(text, HasSubstr("Could not launch /bin/true: "));
    EXPECT_THAT(text, HasSubstr("Resource temporarily unavailable"));
  }
}

}  // namespace
}  // namespace containment_processes_test
}  // namespace velta

// The unity build puts later test files in this one's translation unit.
#undef SKIP_WITHOUT
#undef SKIP_UNLESS_ALONE
