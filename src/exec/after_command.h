// Work that waits for a command's last process: the checks of what it left behind and the removal
// of its temporary folder. A command's background jobs may outlive its result; what they do is
// judged only once none of them is left, and again before the next launch and at the program's
// end.
//
// Thread rule: every function may be called from any thread. The work runs on a watcher thread of
// its own, or on the thread that calls runDueAfterWork / awaitAfterWork / finishAfterWork, one
// piece at a time.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#include "platform/unique_fd.h"

namespace velta {

// Runs `then` once the process `pidfd` refers to has ended (at once when it has, or when `pidfd`
// is not valid). `owner` names who may wait for it. `stopSignal` is what asks that process (a
// keeper) to end everything below it at the program's end: SIGUSR2 for a keeper that sweeps its
// tree, SIGKILL for the init of a pid namespace, whose death is the namespace's sweep.
// `meanwhile`, when given, runs every so often while the process lives.
void afterLastProcess(UniqueFd pidfd, std::function<void()> then, const void* owner = nullptr,
                      int stopSignal = SIGKILL, std::function<void()> meanwhile = {});

// Runs `round` on the watcher thread every so often while it lives, as `meanwhile` above (the first
// a period after it is made). Its end waits for a round under way; none runs after.
class RoundsWhile {
 public:
  explicit RoundsWhile(std::function<void()> round);
  ~RoundsWhile();
  RoundsWhile(const RoundsWhile&) = delete;
  RoundsWhile& operator=(const RoundsWhile&) = delete;

 private:
  std::shared_ptr<void> round_;
};

// For the tests: rounds every `period`, never more than one part in `share` of the time (100 ms
// and 20 unless set).
void paceRoundsForTests(std::chrono::microseconds period, int share);

// Runs `then` soon on the watcher thread: work no result waits for (giving back or removing what a
// command's preparation made). Beside the checks, not one of them; awaited and finished like the
// rest, and what is still due at the program's exit runs before its static objects go.
void afterResult(std::function<void()> then, const void* owner = nullptr);

// Runs, on the calling thread, what is due: every check whose process has ended, after the one
// running elsewhere, if any, has ended. What a preparation made is left to the watcher.
void runDueAfterWork();

// Waits until everything pending of `owner` (of everyone: nullptr) has run, its processes ending
// by themselves, or `within` has passed; returns whether nothing of it is left.
bool awaitAfterWork(const void* owner = nullptr,
                    std::chrono::milliseconds within = std::chrono::milliseconds::max());

// At the program's end: asks each process still pending to sweep (its stop signal), waits for
// them a bounded while, kills those still there, then runs what waited on them.
void finishAfterWork();

}  // namespace velta
