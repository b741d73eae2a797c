// Watching one launched child process to its end: its output is read from both pipes as it
// comes, a timeout or a stop request ends it (SIGTERM to its process group, SIGKILL after the
// grace period), and once it has ended the pipes are drained for at most 2 s. Private to the
// execution service.
//
// Thread rule: superviseChild blocks the calling thread until the result is ready; the output
// callback is called on that thread, one chunk at a time, in the order read. While the callback
// blocks, nothing is read: the command's pipes fill and it waits. A timeout that falls due
// meanwhile takes effect once the callback returns; a stop request must end the callback's wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>

#include "exec/child_launch.h"
#include "exec/execution_types.h"
#include "exec/output_collector.h"

namespace velta {

struct SupervisionLimits {
  double timeout = 0;          // seconds; 0 or below stops the process at once
  double killGracePeriod = 3;  // seconds from SIGTERM to SIGKILL
  size_t outputLimit = 200000;
};

// What a keeper may still say once the result is in: its report pipe, and whether it said
// already that no process of the command is left (KeeperReport::Kind::noneLeft).
struct KeeperAfterResult {
  UniqueFd reports;
  bool noneLeft = false;
};

// `started` is the moment just before the launch, the start of the result's duration. With
// `after`, the keeper's report pipe is handed over there instead of closed.
ExecutionResult superviseChild(LaunchedChild child, const SupervisionLimits& limits,
                               const OutputCallback& onOutput, std::stop_token stop,
                               std::chrono::steady_clock::time_point started,
                               KeeperAfterResult* after = nullptr);

}  // namespace velta
