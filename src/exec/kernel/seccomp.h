// seccomp: the system calls a contained command may not make whatever the file system allows:
// sockets by family, io_uring, typing into a terminal, another architecture's calls.
#pragma once

#include <linux/filter.h>

#include <vector>

#include "model/execution_limit.h"

namespace velta::seccomp {

// The filter for a command held to `limit` on this machine's architecture; empty where the
// architecture is not one it knows.
std::vector<sock_filter> commandFilter(ExecutionLimit limit);

// In the child, only system calls: the calling process is held by `filter` from now on (nothing
// when it is empty). Returns 0 or the errno.
int install(const std::vector<sock_filter>& filter);

}  // namespace velta::seccomp
