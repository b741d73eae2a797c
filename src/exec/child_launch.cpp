#include "exec/child_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "exec/execution_types.h"
#include "platform/process_signal.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace velta {

namespace {

// What the child reports through the status pipe when it cannot reach execve.
struct ChildFailure {
  int stage;  // 0: working folder, 1: execve
  int error;
};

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

void writeFailure(int fd, int stage) {
  ChildFailure failure{stage, errno};
  ssize_t ignored = ::write(fd, &failure, sizeof failure);
  (void)ignored;
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void becomeChild(const char* path, char* const* argv, char* const* envp, const char* cwd,
                              int stdinFd, int stdoutFd, int stderrFd, int statusFd) {
  // Own process group: a timeout or stop must also end what the command started (`sleep 100 &`).
  ::setpgid(0, 0);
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
  ::dup2(stdinFd, STDIN_FILENO);
  ::dup2(stdoutFd, STDOUT_FILENO);
  ::dup2(stderrFd, STDERR_FILENO);
  if (::chdir(cwd) != 0) {
    writeFailure(statusFd, 0);
    ::_exit(127);
  }
  // Descriptors the program opened without close-on-exec stay out of the command; a background
  // job holding one would keep another process's pipe open. Older kernels lack the call.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, envp);
  writeFailure(statusFd, 1);
  ::_exit(127);
}

}  // namespace

LaunchedChild launchChild(const std::string& executablePath, const std::vector<std::string>& arguments,
                          const std::filesystem::path& cwd, const std::vector<std::string>& environment) {
  // Everything the child needs is built before the fork: after it, only the calling thread exists
  // in the child and no allocation is safe.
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

  pid_t pid = ::fork();
  if (pid < 0) fail(executablePath, describe(errno));
  if (pid == 0) {
    becomeChild(executablePath.c_str(), argv.data(), envp.data(), cwdText.c_str(), devNull.get(),
                out.write.get(), err.write.get(), status.write.get());
  }
  out.write.reset();
  err.write.reset();
  status.write.reset();

  // The status pipe closes on a successful execve, or carries why the child could not get there.
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(status.read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof failure)) {
    int ignored;
    while (waitForProcess(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (failure.stage == 0) {
      fail(executablePath, "cannot enter the working folder " + cwdText + ": " + describe(failure.error));
    }
    fail(executablePath, describe(failure.error));
  }
  return {pid, std::move(out.read), std::move(err.read)};
}

}  // namespace velta
