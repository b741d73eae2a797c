#include "exec/child_launch.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "exec/child_plan.h"
#include "exec/execution_types.h"
#include "exec/keeper.h"
#include "platform/process_signal.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace velta {

namespace {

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
      // A signal sent to the whole program must reach the thread that watches for it, never this
      // one, which may have started before the program blocked its termination signals.
      sigset_t termination;
      sigemptyset(&termination);
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, sig);
      ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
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
    writeFailure(plan.statusFd, kFailedWorkingFolder, errno);
    ::_exit(127);
  }
  // Descriptors the program opened without close-on-exec stay out of the command; a background
  // job holding one would keep another process's pipe open. Older kernels lack the call.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (int error = applyContainment(*plan.containment); error != 0) {
    writeFailure(plan.statusFd, kFailedContainment, error);
    ::_exit(127);
  }
  ::execve(plan.path, plan.argv, plan.envp);
  writeFailure(plan.statusFd, kFailedExec, errno);
  ::_exit(127);
}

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
      case kFailedWorkingFolder:
        fail(executablePath, "cannot enter the working folder " + cwdText + ": " + describe(failure.error));
      case kFailedContainment:
        fail(executablePath, "cannot contain the command: " + describe(failure.error));
      case kFailedNamespaces:
        throw ExecutionLaunchError("Could not launch " + executablePath + ": cannot make the command's namespaces: " +
                                       describe(failure.error),
                                   failure.error == ENOENT);
      default:
        fail(executablePath, describe(failure.error));
    }
  }
  return {pid, std::move(out.read), std::move(err.read), std::move(ended.read),
          keeper && (containment.cloneFlags & CLONE_NEWPID) == 0, otherProcessesVisible};
}

}  // namespace velta
