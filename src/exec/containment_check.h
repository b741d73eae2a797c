// The containment's self-check for --verify-policy: real commands under each limit on this
// machine, each trying what its limit refuses (a write, a socket, a secret read, a signal), in a
// throw-away home and workspace. One "PASS  <name>" or "FAIL  <name>" line per check, a
// "MISSING  <limit>: <what>" line for each limit this kernel cannot hold, then
// "containment: <passed> passed, <failed> failed". Missing kernel features are said, not failed,
// and the checks of what the kernel still holds run all the same. A check whose program could not
// start, or stopped before its attempt, fails with the reason: "FAIL  <name>: the check <why>".
#pragma once

#include <iosfwd>

namespace velta {

bool checkContainment(std::ostream& out);

}  // namespace velta
