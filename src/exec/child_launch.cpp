#include "exec/child_launch.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "exec/execution_types.h"
#include "platform/process_signal.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace velta {

namespace {

// What the child reports through the status pipe when it cannot reach execve.
struct ChildFailure {
  int stage;  // 0: working folder, 1: execve, 2: containment, 3: namespaces, 4: see below
  int error;
};
// Not a failure: the keeper's own /proc was refused, and the command starts all the same.
constexpr int kOwnProcRefused = 4;

std::string describe(int error) { return std::system_category().message(error); }

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw ExecutionLaunchError("Could not launch " + (path.empty() ? std::string("?") : path) + ": " +
                             reason);
}

struct Pipe {
  UniqueFd read, write;
};

Pipe makePipe(const std::string& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(path, describe(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void writeFailure(int fd, int stage, int error) {
  ChildFailure failure{stage, error};
  ssize_t ignored = ::write(fd, &failure, sizeof failure);
  (void)ignored;
}

// Where the kernel reads this program's command line and environment from (its own memory), as
// /proc/self/stat says; empty where it cannot be read.
struct ProgramWords {
  uintptr_t argumentsStart = 0, argumentsEnd = 0, environmentStart = 0, environmentEnd = 0;
};

const ProgramWords& programWords() {
  static const ProgramWords words = [] {
    ProgramWords found;
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return found;
    // Fields 48 to 51, counted from the state, the third.
    std::vector<uintptr_t> fields;
    for (size_t at = close + 2; at < stat.size() && fields.size() < 49;) {
      size_t end = stat.find(' ', at);
      if (end == std::string::npos) end = stat.size();
      fields.push_back(uintptr_t(std::strtoull(stat.c_str() + at, nullptr, 10)));
      at = end + 1;
    }
    if (fields.size() < 49) return found;
    found = {fields[45], fields[46], fields[47], fields[48]};
    if (found.argumentsEnd < found.argumentsStart || found.environmentEnd < found.environmentStart) found = {};
    return found;
  }();
  return words;
}

// The keeper is a copy of this program that the command sees: its command line (the program's,
// the task's words among them) and environment are blanked in its own memory.
void blankProgramWords(const ProgramWords& words) {
  auto blank = [](uintptr_t start, uintptr_t end) {
    for (auto* at = reinterpret_cast<volatile char*>(start); at < reinterpret_cast<volatile char*>(end); ++at) *at = 0;
  };
  blank(words.argumentsStart, words.argumentsEnd);
  blank(words.environmentStart, words.environmentEnd);
}

// Everything a child needs, made before the fork: after it, only the forking thread exists in
// the child and no allocation is safe.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  int stdinFd, stdoutFd, stderrFd, statusFd, endedFd, parentFd;
  const PreparedContainment* containment;
  const ProgramWords* words;
};

// A copy of this process that shares nothing with the threads it left behind: the fork of the
// C library would take their locks, so the keeper makes its child with the system call itself.
pid_t rawFork(int flags) { return pid_t(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0)); }

// A parent gone before the parent-death signal was asked for would never send it.
bool parentGone(int parentFd) {
  if (parentFd < 0) return false;
  pollfd poll{parentFd, POLLIN, 0};
  return ::poll(&poll, 1, 0) > 0;
}

// Runs in the command's own process: only async-signal-safe calls from here to execve.
[[noreturn]] void becomeCommand(const ChildPlan& plan, bool ownGroup) {
  if (ownGroup) {
    // Own process group: a timeout or stop must also end what the command started (`sleep 100 &`).
    ::setpgid(0, 0);
    // The command ends with the program that runs it, also when that one is killed outright and
    // cannot stop it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parentGone(plan.parentFd)) ::_exit(127);
  }
  // Default signal handling and an empty mask, whatever the program set for itself: a command
  // that inherited a blocked or ignored SIGTERM could not be stopped.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Standard input is the null device, so a command can never wait for keyboard input.
  ::dup2(plan.stdinFd, STDIN_FILENO);
  ::dup2(plan.stdoutFd, STDOUT_FILENO);
  ::dup2(plan.stderrFd, STDERR_FILENO);
  if (::chdir(plan.cwd) != 0) {
    writeFailure(plan.statusFd, 0, errno);
    ::_exit(127);
  }
  // Descriptors the program opened without close-on-exec stay out of the command; a background
  // job holding one would keep another process's pipe open. Older kernels lack the call.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (int error = applyContainment(*plan.containment); error != 0) {
    writeFailure(plan.statusFd, 2, error);
    ::_exit(127);
  }
  ::execve(plan.path, plan.argv, plan.envp);
  writeFailure(plan.statusFd, 1, errno);
  ::_exit(127);
}

void report(int ended, KeeperReport::Kind kind, int waitStatus = 0) {
  KeeperReport record;
  record.kind = kind;
  record.waitStatus = waitStatus;
  ssize_t ignored = ::write(ended, &record, sizeof record);
  (void)ignored;
}

volatile sig_atomic_t sweepAsked = 0;
void askSweep(int) { sweepAsked = 1; }

// Reads the pid of each child of this process from /proc into `pids`; only system calls. Returns
// how many it found (at most `room`).
size_t childrenOf(pid_t self, pid_t* pids, size_t room) {
  size_t found = 0;
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  char entries[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(entries + at);
      at += entry->length;
      pid_t pid = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != 0 || pid <= 0) continue;
      char path[64] = "/proc/";
      size_t length = 6;
      char digits[16];
      size_t count = 0;
      for (pid_t rest = pid; rest > 0; rest /= 10) digits[count++] = char('0' + rest % 10);
      while (count > 0) path[length++] = digits[--count];
      const char tail[] = "/stat";
      for (char t : tail) path[length++] = t;
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) continue;
      stat[got] = 0;
      // "pid (name) state ppid …": the name may hold anything, so read from its last ')'.
      const char* close = nullptr;
      for (const char* p = stat; *p != 0; ++p) {
        if (*p == ')') close = p;
      }
      if (close == nullptr || close[1] != ' ' || close[2] == 0 || close[3] != ' ') continue;
      pid_t parent = 0;
      for (const char* p = close + 4; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
      if (parent == self && found < room) pids[found++] = pid;
    }
  }
  ::close(dir);
  return found;
}

// Ends everything below this process: a subreaper inherits the orphans of what it kills, so each
// round reaches one generation further until none is left.
[[noreturn]] void sweepAndExit(pid_t command, int ended) {
  const pid_t self = pid_t(::syscall(SYS_getpid));
  pid_t pids[256];
  for (;;) {
    size_t count = childrenOf(self, pids, 256);
    for (size_t i = 0; i < count; ++i) ::kill(pids[i], SIGKILL);
    int status;
    for (pid_t reaped; (reaped = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (reaped == command && ended >= 0) {
        report(ended, KeeperReport::Kind::commandEnded, status);
        ::close(ended);
        ended = -1;
      }
    }
    if (count == 0 && ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) break;
    if (count == 0) ::usleep(1000);
  }
  ::_exit(0);
}

// How many processes the keeper's pid namespace holds besides the keeper, read from its own
// /proc; only system calls.
int processesBesideKeeper() {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  char entries[8192];
  for (long n; (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
      unsigned short length;
      __builtin_memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      at += length;
      if (*name < '1' || *name > '9' || (name[0] == '1' && name[1] == 0)) continue;
      ++count;
    }
  }
  ::close(dir);
  return count;
}

// Ends every process of the namespace but its init, the keeper, and reaps them; one round may
// miss a child forked while it ran.
void endNamespace(pid_t command, int ended) {
  for (;;) {
    const bool signalled = ::kill(-1, SIGKILL) == 0;
    int status;
    for (pid_t reaped; (reaped = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (reaped == command) report(ended, KeeperReport::Kind::commandEnded, status);
    }
    if (!signalled) return;
  }
}

// How often the keeper counts its namespace's processes: a fork bomb gains a few hundred between
// two counts, the system thousands more.
constexpr long kCountTickNanoseconds = 20'000'000;
// The kernel's own hold sits this far above the cap, so a bomb whose processes die and are
// replaced is still counted past the cap.
constexpr int kKernelCapSlack = 64;

// The keeper of a pid namespace: reaps until the namespace is empty, and when its /proc is the
// namespace's own, counts the processes on each tick and ends them all past the cap, saying so
// first. SIGCHLD is blocked, so a child's end cuts the wait short. Its reports never block it:
// one the program has no room for, or stopped reading, is dropped.
[[noreturn]] void keepNamespace(pid_t command, int ended, bool counting) {
  sigset_t childEnded;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  bool overCap = false;
  bool commandEnded = false;
  int counted = 0;
  for (;;) {
    int status;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != command) continue;
      report(ended, KeeperReport::Kind::commandEnded, status);
      commandEnded = true;
    }
    if (reaped < 0 && errno == ECHILD) break;  // nothing left below
    if (counting && !overCap) {
      const int count = processesBesideKeeper();
      if (count > kCommandProcessCap) {
        overCap = true;
        report(ended, KeeperReport::Kind::overProcessCap);
        endNamespace(command, ended);
        continue;
      }
      // A background loop that starts a process now and then is no bomb: the result waits for
      // growth only among many.
      if (commandEnded && count > counted && count > kCommandProcessCap / 8) {
        report(ended, KeeperReport::Kind::backgroundGrowing);
      }
      counted = count;
    }
    timespec tick{0, kCountTickNanoseconds};
    siginfo_t info;
    ::sigtimedwait(&childEnded, &info, &tick);
  }
  ::_exit(0);
}

// The command's first process, which starts it, reaps what it leaves behind and dies with the
// program. In a pid namespace of its own it is that namespace's init: it ignores the SIGTERM sent
// to the group, so a stop ends the command and then, the namespace empty, the keeper, and its
// death ends the namespace. Without one (no limit: the program itself) it is the subreaper of
// the command's tree, ignores SIGTERM alike, and ends the whole tree when asked (SIGUSR2) or when
// the program dies.
[[noreturn]] void becomeKeeper(const ChildPlan& plan) {
  if (int error = enterUserNamespace(*plan.containment); error != 0) {
    writeFailure(plan.statusFd, 3, error);
    ::_exit(127);
  }
  const bool ownNamespace = (plan.containment->cloneFlags & CLONE_NEWPID) != 0;
  // A contained command has no way to the terminal the program was started from: a session of
  // its own has no controlling terminal, so /dev/tty opens nothing. None is the program itself.
  if (ownNamespace) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
  }
  if (ownNamespace) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    blankProgramWords(*plan.words);
    // Counted per user namespace: in the user's own, only the command's processes count. Root is
    // never held by it; the keeper's count below holds both.
    rlimit processes{};
    if (::getrlimit(RLIMIT_NPROC, &processes) == 0) {
      const rlim_t cap = kCommandProcessCap + kKernelCapSlack;
      if (processes.rlim_cur > cap) processes.rlim_cur = cap;
      processes.rlim_max = processes.rlim_cur;
      ::setrlimit(RLIMIT_NPROC, &processes);
    }
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childEnded, nullptr);
  } else {
    struct sigaction sweep {};
    sweep.sa_handler = askSweep;  // no SA_RESTART: the wait below must return
    ::sigaction(SIGUSR2, &sweep, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
  }
  if (parentGone(plan.parentFd)) ::_exit(127);
  if (int error = mountProtections(*plan.containment); error != 0) {
    writeFailure(plan.statusFd, 3, error);
    ::_exit(127);
  }
  // The namespace's own /proc: the command sees its own processes, and no other's command line
  // or environment. Without a mount namespace the program's /proc would be covered.
  bool ownProc = false;
  if (ownNamespace && (plan.containment->cloneFlags & CLONE_NEWNS) != 0) {
    ownProc = ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    if (!ownProc) writeFailure(plan.statusFd, kOwnProcRefused, errno);
  }
  pid_t command = rawFork(0);
  if (command == 0) becomeCommand(plan, false);
  if (command < 0) {
    writeFailure(plan.statusFd, 1, errno);
    ::_exit(127);
  }
  // The keeper holds nothing of the program's: no pipe of another command, no terminal.
  ::dup2(plan.stdinFd, STDIN_FILENO);
  ::dup2(plan.stdinFd, STDOUT_FILENO);
  ::dup2(plan.stdinFd, STDERR_FILENO);
  int ended = plan.endedFd;
  if (ended != 3) {
    ::dup2(ended, 3);
    ended = 3;
  }
  ::syscall(SYS_close_range, 4U, ~0U, 0U);
  if (ownNamespace) {
    ::fcntl(ended, F_SETFL, O_NONBLOCK);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    keepNamespace(command, ended, ownProc);
  }
  for (;;) {
    if (sweepAsked) sweepAndExit(command, ended);
    int status;
    pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      break;  // nothing left below
    }
    if (reaped == command && ended >= 0) {
      report(ended, KeeperReport::Kind::commandEnded, status);
      ::close(ended);
      ended = -1;
    }
  }
  ::_exit(0);
}

// Children are made on one thread that lives as long as the program: the parent-death signal
// follows the thread that forked, and a tool's thread may end before its command's background
// processes should.
class Launcher {
 public:
  // Never destroyed: its thread runs to the end. A copy of this process made by fork has no
  // such thread, so it gets one of its own.
  static Launcher& instance() {
    static std::mutex made;
    static Launcher* launcher = nullptr;
    std::lock_guard lock(made);
    if (launcher == nullptr || launcher->owner_ != ::getpid()) launcher = new Launcher();
    return *launcher;
  }

  // The child runs `plan` on this thread's copy and never returns here.
  pid_t start(const ChildPlan& plan) {
    std::packaged_task<std::pair<pid_t, int>()> task([&plan]() -> std::pair<pid_t, int> {
      const bool keeper = plan.containment->keeper;
      pid_t pid = keeper ? rawFork(plan.containment->cloneFlags) : ::fork();
      if (pid == 0) {
        if (keeper) becomeKeeper(plan);
        becomeCommand(plan, true);
      }
      return {pid, errno};
    });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    auto [pid, error] = result.get();
    errno = error;
    return pid;
  }

 private:
  Launcher() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<std::pair<pid_t, int>()> task;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    }).detach();
  }

  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<std::pair<pid_t, int>()>> queue_;  // Guarded by mutex_.
};

std::mutex keepersMutex;
std::vector<pid_t> keepers;  // Guarded by keepersMutex.

}  // namespace

void reapEndedKeepers() {
  std::lock_guard lock(keepersMutex);
  std::erase_if(keepers, [](pid_t keeper) {
    int ignored;
    return waitForProcess(keeper, &ignored, WNOHANG) != 0;
  });
}

void keepUntilEnded(pid_t keeper) {
  std::lock_guard lock(keepersMutex);
  keepers.push_back(keeper);
}

LaunchedChild launchChild(const std::string& executablePath, const std::vector<std::string>& arguments,
                          const std::filesystem::path& cwd, const std::vector<std::string>& environment,
                          const PreparedContainment& containment) {
  reapEndedKeepers();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executablePath.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string cwdText = cwd.string();

  UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull.valid()) fail(executablePath, describe(errno));
  Pipe out = makePipe(executablePath);
  Pipe err = makePipe(executablePath);
  Pipe status = makePipe(executablePath);
  const bool keeper = containment.keeper;
  Pipe ended;
  if (keeper) ended = makePipe(executablePath);
  UniqueFd parent(int(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (parent.valid()) ::fcntl(parent.get(), F_SETFD, FD_CLOEXEC);

  ChildPlan plan{executablePath.c_str(), argv.data(), envp.data(), cwdText.c_str(), devNull.get(),
                 out.write.get(), err.write.get(), status.write.get(), ended.write.get(), parent.get(),
                 &containment, &programWords()};
  Launcher* launcher = nullptr;
  try {
    launcher = &Launcher::instance();
  } catch (const std::system_error& error) {
    // Out of processes (a fork bomb of the user's): no thread to fork from, so no command.
    fail(executablePath, "cannot start the launching thread: " + describe(error.code().value()));
  }
  pid_t pid = launcher->start(plan);
  if (pid < 0) fail(executablePath, describe(errno));
  out.write.reset();
  err.write.reset();
  status.write.reset();
  ended.write.reset();

  // The status pipe closes on a successful execve, or carries why the child could not get there.
  ChildFailure failure{};
  bool otherProcessesVisible = false;
  for (;;) {
    ssize_t n;
    do {
      n = ::read(status.read.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof failure)) break;
    if (failure.stage == kOwnProcRefused) {
      otherProcessesVisible = true;
      continue;
    }
    signalProcessGroup(pid, SIGKILL);
    int ignored;
    while (waitForProcess(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    switch (failure.stage) {
      case 0:
        fail(executablePath, "cannot enter the working folder " + cwdText + ": " + describe(failure.error));
      case 2:
        fail(executablePath, "cannot contain the command: " + describe(failure.error));
      case 3:
        fail(executablePath, "cannot make the command's namespaces: " + describe(failure.error));
      default:
        fail(executablePath, describe(failure.error));
    }
  }
  return {pid, std::move(out.read), std::move(err.read), std::move(ended.read),
          keeper && (containment.cloneFlags & CLONE_NEWPID) == 0, otherProcessesVisible};
}

}  // namespace velta
