#include "platform/process_signal.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace velta {

bool signalProcess(pid_t pid, int signal) {
  if (!isSignallablePid(pid)) {
    errno = EINVAL;
    return false;
  }
  return ::kill(pid, signal) == 0;
}

bool signalProcessGroup(pid_t group, int signal) {
  if (!isSignallablePid(group)) {
    errno = EINVAL;
    return false;
  }
  return ::kill(-group, signal) == 0;
}

pid_t waitForProcess(pid_t pid, int* status, int options, struct rusage* usage) {
  if (!isSignallablePid(pid)) {
    errno = EINVAL;
    return -1;
  }
  return usage != nullptr ? ::wait4(pid, status, options, usage) : ::waitpid(pid, status, options);
}

}  // namespace velta
