// The keeper: a contained command's first process, a copy of this program that never runs anything
// else. It starts the command, reaps what it leaves behind and dies with this program, taking the
// command's whole tree with it: as the init of a pid namespace of its own where the limit and the
// kernel allow one, else (under none) as the tree's subreaper. Private to the execution layer.
//
// Contract:
// - It says how the command ended through the plan's `ended` pipe (KeeperReport records, never
//   blocking on them), and lives on while the command's background processes do.
// - In a pid namespace of its own it ignores the SIGTERM sent to the group (the command ends, and
//   with it the namespace), and when that namespace has a /proc of its own it counts its tasks
//   (processes and their threads) and ends them all past kCommandProcessCap
//   (execution_types.h), saying so first.
// - Without one, it ignores SIGTERM, SIGINT, SIGHUP and SIGQUIT and ends the command's whole tree
//   and then itself on SIGUSR2, which it never misses, or when the program dies.
// - It runs only async-signal-safe system calls, in the child of a fork.
#pragma once

#include "exec/child_plan.h"

namespace velta {

// One record through `ended`. Past the cap, the cap's comes first, then the command's end.
struct KeeperReport {
  // backgroundGrowing: the command has ended, and what it left running, already many, has
  // started more processes since the keeper last counted (a fork bomb whose first shell
  // returned at once). noneLeft: the keeper of a pid namespace has reaped its last process and
  // ends now; its namespaces go with it, which takes the kernel a while.
  enum class Kind : int { commandEnded, overProcessCap, backgroundGrowing, noneLeft };
  Kind kind = Kind::commandEnded;
  int waitStatus = 0;  // commandEnded only
};

// Becomes the keeper of `plan`'s command, in the child just made with the containment's clone
// flags. Never returns.
[[noreturn]] void becomeKeeper(const ChildPlan& plan);

}  // namespace velta
