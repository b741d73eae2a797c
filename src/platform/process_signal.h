// The one way this program and its tests signal or wait on a process. Safe from any thread.
//
// A pid of 1 or less names no single child: -1 is every process the caller may signal (as root,
// the whole machine), 0 the caller's own group, 1 init; as a group, 1 or less turns into one of
// those. Such a pid is what a failed fork or spawn leaves behind, so it is refused here instead
// of passed on: the call fails with errno EINVAL and nothing is signalled or reaped.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace velta {

// Whether a signal to `pid` or the group `group` may be sent at all: both above 1.
constexpr bool isSignallablePid(pid_t pid) { return pid > 1; }

// kill(pid, signal): true when sent (signal 0 only asks whether `pid` is there).
bool signalProcess(pid_t pid, int signal);

// kill(-group, signal): every process of the group `group` leads.
bool signalProcessGroup(pid_t group, int signal);

// waitpid(pid, status, options), or wait4 when `usage` is given: what the system call returns,
// -1 with EINVAL for a refused pid. EINTR is the caller's to handle.
pid_t waitForProcess(pid_t pid, int* status, int options, struct rusage* usage = nullptr);

}  // namespace velta
