// What the launcher (child_launch.h) and the keeper (keeper.h) share about a child: the plan it
// runs from, how it says that it could not reach execve, and the command's own start. Private to
// the execution layer.
//
// Everything here is for the child side of a fork: only async-signal-safe calls, no allocation,
// since only the forking thread exists there and the others' locks may be held.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "exec/kernel/containment.h"

namespace velta {

// What the child reports through the status pipe when it cannot reach execve.
struct ChildFailure {
  int stage;  // one of the stages below
  int error;
};
constexpr int kFailedWorkingFolder = 0;
constexpr int kFailedExec = 1;
constexpr int kFailedContainment = 2;
constexpr int kFailedNamespaces = 3;
// Not a failure: the keeper's own /proc was refused, and the command starts all the same.
constexpr int kOwnProcRefused = 4;

inline void writeFailure(int fd, int stage, int error) {
  ChildFailure failure{stage, error};
  ssize_t ignored = ::write(fd, &failure, sizeof failure);
  (void)ignored;
}

// Where the kernel reads this program's command line and environment from (its own memory), as
// /proc/self/stat says; empty where it cannot be read.
struct ProgramWords {
  uintptr_t argumentsStart = 0, argumentsEnd = 0, environmentStart = 0, environmentEnd = 0;
};

// Everything a child needs, made before the fork.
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
inline pid_t rawFork(int flags) {
  return pid_t(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0));
}

// A parent gone before the parent-death signal was asked for would never send it.
inline bool parentGone(int parentFd) {
  if (parentFd < 0) return false;
  pollfd poll{parentFd, POLLIN, 0};
  return ::poll(&poll, 1, 0) > 0;
}

// Becomes the command: default signals, the plan's descriptors and working folder, its
// containment, then execve. `ownGroup`: as leader of a process group of its own that dies with
// its parent (no keeper). Never returns; a failure is written to the status pipe.
[[noreturn]] void becomeCommand(const ChildPlan& plan, bool ownGroup);

}  // namespace velta
