// AgentLoopSession: a run session over a started AgentLoop run: its event stream and the loop's
// controls. Thread rule: as RunSession; the loop must outlive the session.
#pragma once

#include "cli/run_session.h"
#include "runtime/agent_loop.h"

namespace velta {

class AgentLoopSession final : public RunSession {
 public:
  AgentLoopSession(AgentLoop& loop, AgentEventStream events) : loop_(loop), events_(std::move(events)) {}

  std::optional<AgentEvent> nextEvent(std::stop_token wake) override { return events_->next(wake); }
  void cancel() override { loop_.cancel(); }
  void resume(bool raisingBudget) override { loop_.resume(raisingBudget); }
  void stop() override { loop_.stop(); }

 private:
  AgentLoop& loop_;
  const AgentEventStream events_;
};

}  // namespace velta
