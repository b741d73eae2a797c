// RunSession: what the headless driver needs of one started agent run: its events, one at a
// time, and the run's controls. The agent loop's adapter implements it; tests script it.
//
// Thread rule: nextEvent(), resume() and stop() are called from the driver's thread; cancel()
// may be called from any thread at any time (the signal watcher calls it), also more than once.
#pragma once

#include <optional>
#include <stop_token>

#include "runtime/agent_event.h"

namespace velta {

class RunSession {
 public:
  virtual ~RunSession() = default;

  // Blocks for the run's next event; nullopt once the stream has ended, or when `wake` is
  // requested while nothing is buffered. Throws the stream's error when it fails.
  virtual std::optional<AgentEvent> nextEvent(std::stop_token wake) = 0;

  // Cancels the run; a pause on a guard trip is answered with stop. The run then ends cancelled.
  virtual void cancel() = 0;
  // Answers a pause on a guard trip: continue (with raised budgets when asked) or stop. Does
  // nothing when the run is not paused.
  virtual void resume(bool raisingBudget) = 0;
  virtual void stop() = 0;
};

}  // namespace velta
