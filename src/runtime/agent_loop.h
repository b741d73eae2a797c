// AgentLoop: the engine of one agent run. Given the model, its provider client and key, the tool
// registry, the policy engine, the audit log, the task's workspace and the run's configuration,
// run(task) turns the task into an ordered stream of AgentEvent values: streamed model turns
// (with one retry), tool calls (one after another, or in parallel when allowed), the planner,
// loop-guard pauses, compaction, and the transcript and plan written into the workspace. The
// loop builds its own planner (from <workspace>/.velta/plan.json), loop guard and memory manager.
//
// Thread rule: every public operation may be called from any thread at any time. The run itself
// goes on the loop's own thread; its events flow through a channel that waits for its reader only
// with tool output: while more than a few hundred KB of output wait to be read, the tool producing
// more waits too (a command blocks on its full pipe, as on a slow terminal), until the reader
// takes some, the run is cancelled, or the reader lets go of every copy of its stream, which
// closes it (the run then goes on unread). So memory stays bounded whatever a command prints, and
// a consumer that drops its stream does not stop the run. The owner keeps the loop alive until it
// has seen runFinished (or gives up on the run): destroying the loop cancels the run and waits
// for its thread. The run thread never holds a reference to its own loop.
//
// Outcomes (the payload of runFinished, the last event; the stream then ends, never with an
// error): completed with the final answer; failed with a reason for the user (a model turn that
// failed after its retry, a refusal, three cut-offs in a row, a model that cannot call tools, or
// a second run() while one is going, whose stream carries only that runFinished); cancelled
// after cancel(); stoppedByUser with the trip's message when the user stops (or cancels) a run
// the loop guard has paused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/ai_model.h"
#include "model/provider_client.h"
#include "model/tool_types.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "runtime/agent_configuration.h"
#include "runtime/agent_event.h"
#include "runtime/history.h"
#include "runtime/loop_guard.h"
#include "runtime/memory_manager.h"
#include "runtime/planner.h"
#include "runtime/system_prompt.h"
#include "runtime/transcript.h"
#include "tools/tool_registry.h"

namespace velta {

class PolicyEngine;
class AuditLog;
class WorkspaceManager;

// The reading end of a run's events; the loop keeps the feeding end until runFinished.
using AgentEventStream = std::shared_ptr<Channel<AgentEvent>>;

// What tests replace; the defaults are the real ones. Pointed-to objects outlive the loop.
struct AgentLoopServices {
  Sleeper* sleeper = &RealSleeper::instance();   // the wait before a retried model turn
  const Clock* clock = &SystemClock::instance();  // the loop guard's time budget
  // What the system prompt says of the machine; absent: the running machine at run time.
  std::optional<SystemPromptEnvironment> promptEnvironment;
};

class AgentLoop {
 public:
  using Services = AgentLoopServices;

  // Reads the plan file (an unreadable one leaves no plan); writes nothing. Never fails.
  // `policy`, `audit`, `workspace` and `client` are never null.
  AgentLoop(AIModel model, std::shared_ptr<const ProviderClient> client, std::string apiKey, ToolRegistry tools,
            std::shared_ptr<PolicyEngine> policy, std::shared_ptr<AuditLog> audit,
            std::shared_ptr<WorkspaceManager> workspace, AgentConfiguration configuration, Services services = {});

  // Cancels a running run and waits for its thread to end.
  ~AgentLoop();

  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Starts a run of `task` on the loop's thread and returns its events at once. While a run is
  // going the new stream holds only runFinished(failed: "A run is already in progress on this
  // AgentLoop.") and the running run is untouched. After runFinished another run may start; it
  // gets a new transcript and history, while the plan, the guard and the memory state carry over.
  AgentEventStream run(std::string task);

  // Cancels the current run: the model stream ends, a retry wait ends, a running tool's process
  // group is stopped, an approval still pending is answered deny, and a paused run is stopped.
  // No effect while no run is going.
  void cancel();

  // Continues a run paused by the loop guard, raising its budgets first when `raisingBudget`.
  // No effect unless paused.
  void resume(bool raisingBudget);

  // Ends a run paused by the loop guard as stopped by the user. No effect unless paused.
  void stop();

  // True from run() until the run has sent runFinished.
  bool isRunning() const;

 private:
  enum class TripDecisionKind { resume, stop };
  struct TripDecision {
    TripDecisionKind kind = TripDecisionKind::stop;
    bool raiseBudget = false;
  };

  // One attempt's gathering of a streamed model reply.
  struct ModelTurn {
    std::string text;
    std::string reasoning;
    std::vector<ToolCall> toolCalls;
    std::optional<TokenUsage> usage;
    StopReason stop = StopReason::endTurn();
  };

  // The results of one turn's tool calls, in call order.
  struct ToolExecutionOutcome {
    std::vector<ToolResult> results;
    std::vector<AgentToolInvocation> invocations;
    bool planChanged = false;
    bool sawNewToolCall = false;
  };

  // What one run keeps besides the loop's fields; lives on the run thread.
  struct RunState {
    std::stop_token stop;
    std::string systemPrompt;
    std::vector<ToolSpec> toolSpecs;
    int64_t fixedTokens = 0;
    int64_t stepIndex = 1;
    int64_t cutOffCount = 0;
    bool nudged = false;
  };

  // How one step went on: to the next step, or the run has finished.
  enum class StepEnd { next, finished };

  // The run thread's body (the step loop and its parts).
  void execute(const std::string& task, std::stop_token stop);
  bool setUp(const std::string& task, RunState& run);
  StepEnd runStep(RunState& run);
  StepEnd finalAnswer(RunState& run, AgentStep& step, ModelTurn& turn);
  StepEnd cutOff(RunState& run, AgentStep& step, const ModelTurn& turn);
  StepEnd toolStep(RunState& run, AgentStep& step, const ModelTurn& turn);
  void compactIfDue(const RunState& run);
  void takeUsage(AgentStep& step, const TokenUsage& usage);
  void completeStep(AgentStep&& step, AgentStepStatus status);
  void appendToHistory(int64_t stepIndex, Message message);

  // Model turns.
  ModelTurn streamModelTurn(const RunState& run, const Uuid& stepID);
  ModelTurn streamOnce(const RunState& run, const Uuid& stepID);

  // Tool calls.
  // `step` holds the calls that have started, each with its result once it has one; it enters the
  // transcript when a call starts and again when it ends.
  ToolExecutionOutcome executeToolCalls(const std::vector<ToolCall>& calls, AgentStep& step, std::stop_token stop);
  ToolExecutionOutcome executeSequentially(const std::vector<ToolCall>& calls, AgentStep& step, std::stop_token stop);
  ToolExecutionOutcome executeInParallel(const std::vector<ToolCall>& calls, AgentStep& step, std::stop_token stop);
  void recordRunningStep(const AgentStep& step);
  ToolExecutionContext makeContext(const Uuid& stepID, const std::string& callID, std::stop_token stop) const;
  bool allReadOnly(const std::vector<ToolCall>& calls) const;
  ToolResult runPlanCall(const ToolCall& call, int64_t stepIndex, bool& changed);

  // Reporting, pausing and ending.
  void emit(AgentEvent::Payload payload);
  bool pauseOnTrip(const LoopGuardTrip& trip, std::stop_token stop);
  // `answerStep`: the step whose text the outcome's answer is (the transcript keeps it once).
  void finish(AgentRunOutcome outcome, std::optional<Uuid> answerStep = std::nullopt);
  uint64_t filesSignature() const;

  // Constant after construction.
  const AIModel model_;
  const std::shared_ptr<const ProviderClient> client_;
  const std::string apiKey_;
  const ToolRegistry tools_;
  const std::shared_ptr<PolicyEngine> policy_;
  const std::shared_ptr<AuditLog> audit_;
  const std::shared_ptr<WorkspaceManager> workspace_;
  const AgentConfiguration configuration_;
  const Services services_;

  // Touched only by the run thread while a run goes, and by run() between runs.
  Planner planner_;
  LoopGuard loopGuard_;
  MemoryManager memory_;
  std::optional<Transcript> transcript_;  // the current run's, once it has begun
  uint64_t auditFailuresBefore_ = 0;       // the audit log's failures when the run started
  History history_;
  AgentEventStream events_;

  mutable std::mutex mutex_;
  // Guarded by mutex.
  bool isRunning_ = false;
  std::stop_source runStop_;  // the current run's; a new one per run
  bool paused_ = false;       // the run waits for a trip decision
  std::optional<TripDecision> tripDecision_;
  std::condition_variable_any tripChanged_;
  std::jthread runThread_;  // the latest run's thread; joined by the next run() and the destructor
};

}  // namespace velta
