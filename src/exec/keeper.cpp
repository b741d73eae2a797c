#include "exec/keeper.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "exec/execution_types.h"

namespace velta {

namespace {

// The keeper is a copy of this program that the command sees: its command line (the program's,
// the task's words among them) and environment are blanked in its own memory.
void blankProgramWords(const ProgramWords& words) {
  auto blank = [](uintptr_t start, uintptr_t end) {
    for (auto* at = reinterpret_cast<volatile char*>(start); at < reinterpret_cast<volatile char*>(end); ++at) *at = 0;
  };
  blank(words.argumentsStart, words.argumentsEnd);
  blank(words.environmentStart, words.environmentEnd);
}

void report(int ended, KeeperReport::Kind kind, int waitStatus = 0) {
  KeeperReport record;
  record.kind = kind;
  record.waitStatus = waitStatus;
  ssize_t ignored = ::write(ended, &record, sizeof record);
  (void)ignored;
}

// The end of the name in a /proc/<pid>/stat text, "pid (name) state …": the name may hold
// anything, so the fields count from its last ')'. Null when there is none.
const char* endOfName(const char* stat) {
  const char* close = nullptr;
  for (const char* p = stat; *p != 0; ++p) {
    if (*p == ')') close = p;
  }
  return close;
}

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
      const char* close = endOfName(stat);  // then " state ppid …"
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
// /proc; only system calls. Stops counting once past `enough`: under a bomb each entry costs the
// kernel a lookup, and a count of every task there would grow with the bomb while the keeper
// shares the CPUs with all of them.
int processesBesideKeeper(int enough) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  char entries[8192];
  for (long n; count <= enough && (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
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

// How many tasks (processes and their threads) the keeper's pid namespace holds besides the
// keeper, read from its own /proc (each process's thread count in its stat); only system calls.
// Stops counting once past `enough`.
int tasksBesideKeeper(int enough) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  char entries[8192];
  for (long n; count <= enough && (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n && count <= enough;) {
      // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
      unsigned short length;
      __builtin_memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      at += length;
      if (*name < '1' || *name > '9' || (name[0] == '1' && name[1] == 0)) continue;
      char path[32];
      size_t used = 0;
      for (; name[used] != 0 && used < 16; ++used) path[used] = name[used];
      if (name[used] != 0) continue;
      for (char c : "/stat") path[used++] = c;
      const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // gone meanwhile
      char stat[1024];
      const ssize_t got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) continue;
      stat[got] = 0;
      // The thread count is the 20th field, the 18th after the name.
      const char* close = endOfName(stat);
      int threads = 0;
      if (close != nullptr) {
        const char* p = close + 1;
        for (int field = 0; field < 18 && *p != 0; ++field) {
          while (*p == ' ') ++p;
          if (field < 17) {
            while (*p != ' ' && *p != 0) ++p;
          }
        }
        for (; *p >= '0' && *p <= '9'; ++p) threads = threads * 10 + (*p - '0');
      }
      count += threads > 0 ? threads : 1;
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

// How often the keeper counts its namespace's tasks: a fork bomb gains a few hundred between two
// counts, the system thousands more.
constexpr long kCountTickNanoseconds = 20'000'000;
// How many ended processes the keeper reaps before it looks at the count again.
constexpr int kReapBatch = 256;

int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The kernel's own hold (the user's process limit, which counts threads too) sits this far above
// the cap, so a bomb whose processes die and are replaced is still counted past the cap.
constexpr int kKernelCapSlack = 64;

// The keeper of a pid namespace: reaps until the namespace is empty, and when its /proc is the
// namespace's own, counts the tasks on each tick and ends them all once `overAt` or more are
// there, saying so first. SIGCHLD is blocked, so a child's end cuts the wait short. Its reports
// never block it: one the program has no room for, or stopped reading, is dropped.
[[noreturn]] void keepNamespace(pid_t command, int ended, bool counting, int overAt) {
  sigset_t childEnded;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  bool overCap = false;
  bool commandEnded = false;
  int counted = 0;
  int64_t countDue = 0;
  for (;;) {
    int status;
    pid_t reaped = 0;
    // A bomb's processes end and come to the keeper faster than a slow machine reaps them: the
    // reaping stops after a batch, so the count still comes.
    int reapedNow = 0;
    while (reapedNow < kReapBatch && (reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      ++reapedNow;
      if (reaped != command) continue;
      report(ended, KeeperReport::Kind::commandEnded, status);
      commandEnded = true;
    }
    if (reaped < 0 && errno == ECHILD) break;  // nothing left below
    const int64_t now = monotonicNanoseconds();
    if (counting && !overCap && now >= countDue) {
      countDue = now + kCountTickNanoseconds;
      // Processes first, which a fork bomb passes: a look at each one's threads costs more.
      int count = processesBesideKeeper(overAt);
      if (count < overAt) count = tasksBesideKeeper(overAt);
      if (count >= overAt) {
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
    if (reapedNow == kReapBatch) continue;  // more to reap
    const int64_t wait = counting && !overCap ? std::max<int64_t>(countDue - monotonicNanoseconds(), 0)
                                              : kCountTickNanoseconds;
    timespec tick{0, long(wait)};
    siginfo_t info;
    ::sigtimedwait(&childEnded, &info, &tick);
  }
  // Said before the exit: the program need not wait for the kernel to take the mounts down.
  report(ended, KeeperReport::Kind::noneLeft);
  ::_exit(0);
}

// Gives up the controlling terminal, if any; true once this process surely has none.
bool dropTerminal() {
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal < 0) return errno == ENXIO;  // none to give up
  const bool dropped = ::ioctl(terminal, TIOCNOTTY) == 0;
  ::close(terminal);
  return dropped;
}

// What the keeper of a tree without a namespace waits for: a child's end, or the sweep.
sigset_t treeSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGUSR2);
  return signals;
}

// The subreaper of the command's tree: reaps until nothing is left below, says the command's end,
// and sweeps on SIGUSR2. Both signals are blocked and taken here only, so one that comes between
// the reaping and the wait is still pending for the wait.
[[noreturn]] void keepTree(pid_t command, int ended) {
  const sigset_t waited = treeSignals();
  for (;;) {
    int status;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != command || ended < 0) continue;
      report(ended, KeeperReport::Kind::commandEnded, status);
      ::close(ended);
      ended = -1;
    }
    if (reaped < 0 && errno == ECHILD) break;  // nothing left below
    siginfo_t info;
    if (::sigwaitinfo(&waited, &info) == SIGUSR2) sweepAndExit(command, ended);
  }
  ::_exit(0);
}

}  // namespace

// The command's first process, which starts it, reaps what it leaves behind and dies with the
// program. In a pid namespace of its own it is that namespace's init: it ignores the SIGTERM sent
// to the group, so a stop ends the command and then, the namespace empty, the keeper, and its
// death ends the namespace. Without one (no limit: the program itself) it is the subreaper of
// the command's tree, ignores SIGTERM alike, and ends the whole tree when asked (SIGUSR2) or when
// the program dies.
void becomeKeeper(const ChildPlan& plan) {
  if (int error = enterUserNamespace(*plan.containment); error != 0) {
    writeFailure(plan.statusFd, kFailedNamespaces, error);
    ::_exit(127);
  }
  const bool ownNamespace = (plan.containment->cloneFlags & CLONE_NEWPID) != 0;
  // How many tasks besides the keeper end the namespace.
  int overAt = kCommandProcessCap + 1;
  // A process group of its own, which a stop signals. A contained command has no way to the
  // terminal the program was started from: the keeper gives up its controlling terminal, so
  // /dev/tty opens nothing for it and all it starts. Not by a session of its own: a new session
  // is a new scheduler group (autogroup) that a busy machine runs only from its next tick. The
  // keeper leads no session, so giving the terminal up touches nothing but itself. Where that
  // cannot be shown done, a session of its own all the same (asked before the keeper leads a
  // group, which may start none). None is the program itself.
  if (!ownNamespace || dropTerminal()) {
    ::setpgid(0, 0);
  } else {
    ::setsid();
  }
  if (ownNamespace) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    blankProgramWords(*plan.words);
    // Counted per user namespace, threads included, as the keeper counts: in the user's own,
    // only the command's tasks count. Root is never held by it; the keeper's count holds both.
    rlimit processes{};
    if (::getrlimit(RLIMIT_NPROC, &processes) == 0) {
      const rlim_t hold = kCommandProcessCap + kKernelCapSlack;
      if (processes.rlim_cur > hold) processes.rlim_cur = hold;
      processes.rlim_max = processes.rlim_cur;
      ::setrlimit(RLIMIT_NPROC, &processes);
      // A user whose own limit sits at or below the cap: a bomb meets that hold first and its
      // forks are refused there, which is the cap all the same (the keeper is one of them).
      if (::getuid() != 0 && processes.rlim_cur != RLIM_INFINITY && processes.rlim_cur < rlim_t(overAt) + 1 &&
          processes.rlim_cur > 2) {
        overAt = int(processes.rlim_cur) - 1;
      }
    }
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childEnded, nullptr);
  } else {
    // Blocked from here on, and taken only by the keeper's wait: a stop (or the program's death)
    // that comes while the keeper is busy stays pending instead of being lost.
    sigset_t waited = treeSignals();
    ::sigprocmask(SIG_BLOCK, &waited, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
  }
  if (parentGone(plan.parentFd)) ::_exit(127);
  if (int error = mountProtections(*plan.containment); error != 0) {
    writeFailure(plan.statusFd, kFailedNamespaces, error);
    ::_exit(127);
  }
  // The namespace's own /proc: the command sees its own processes, and no other's command line
  // or environment. Without a mount namespace the program's /proc would be covered.
  bool ownProc = false;
  if (ownNamespace && (plan.containment->cloneFlags & CLONE_NEWNS) != 0) {
    ownProc = ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    if (!ownProc) writeFailure(plan.statusFd, kOwnProcRefused, errno);
  }
  // Without a pid namespace the command waits until this keeper has let go of the status pipe: a
  // command that stops its keeper at once (no limit lets it) would otherwise hold the pipe open,
  // and the launch, waiting for the pipe's end, would never return. A namespace's init cannot be
  // stopped from inside, so there the command shares the keeper's memory until its execve (the
  // keeper waits): copying the program's page tables once more was a fifth of the launch.
  int go[2] = {-1, -1};
  const bool handshake = !ownNamespace && ::pipe2(go, O_CLOEXEC) == 0;
  const pid_t command = ownNamespace ? ::vfork() : rawFork(0);
  if (command == 0) {
    if (handshake) {
      ::close(go[1]);
      char byte = 0;
      while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(go[0]);
    }
    becomeCommand(plan, false);
  }
  if (command < 0) {
    writeFailure(plan.statusFd, kFailedExec, errno);
    ::_exit(127);
  }
  ::close(plan.statusFd);
  if (handshake) {
    ::close(go[0]);
    ::close(go[1]);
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
    keepNamespace(command, ended, ownProc, overAt);
  }
  keepTree(command, ended);
}

}  // namespace velta
