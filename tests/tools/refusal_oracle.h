// Whether a failure the limit caused is said: a line runs in the effect oracle's sandbox once
// through the execution service's launch with no limit and once under each limit its verdict
// gives it. Where the two outcomes differ (exit status, what was made, changed or deleted in the
// home and the workspace, the output's shape), the step must carry the refusal line, as the shell
// tool would say it; where they do not, a refusal line is a false claim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "effect_oracle.h"

namespace velta::oracle {

// The lines people run every day: builds, tests, installs from a local source, git's work in the
// workspace, scripts that write temporary files, archives, sockets and servers of the command's
// own, process listings, /proc, sudo -n, writes to the home and /tmp, the loopback listener.
// Each with "{H}" and "{W}" for the home and the workspace (see placed()).
std::vector<Line> ordinaryWork();

// The first way the outcome under a limit (`held`) differs from the one with none (`free`), said
// for a person; nothing when they are alike. Output is compared by its shape: each line with its
// temporary paths masked, so a random temporary name is no difference;
// what is made is compared without the names of a repository's objects (they hold the commit's
// time) and, under the workspace limit, without the caches and tool homes it writes in a layer
// of the command's own.
std::optional<std::string> outcomeDifference(const Observation& free, const Observation& held, RunAs how);

// What the step said of a difference.
enum class Telling {
  alike,       // the same outcome, nothing claimed
  said,        // a difference, and a refusal line with it
  unsaid,      // a difference with no refusal line
  falseClaim,  // a refusal line where the limit changed nothing
  unsteady,    // a difference, but two runs with no limit differ too: nothing to judge by
};
const char* tellingName(Telling telling);

// How the step under a limit told what the limit did, against the run with none. `said`: the
// refusal lines of the held run; a narrowed process listing's line says the difference too.
Telling telling(const Observation& free, const Observation& held, RunAs how);

}  // namespace velta::oracle
