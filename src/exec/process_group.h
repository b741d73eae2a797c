// Looking at a child's process group after its leader has ended. Safe from any thread.
#pragma once

#include <sys/types.h>

namespace velta {

// Whether a process of group `group` is still running. Members that have ended but wait to be
// reaped by their new parent do not count; without /proc every remaining member counts.
bool processGroupHasLiveMembers(pid_t group);

}  // namespace velta
