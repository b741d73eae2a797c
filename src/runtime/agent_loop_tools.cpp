// One turn's tool calls: update_plan answered by the planner, every other call through the
// registry; one after another, or all at once when every call only reads.
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "model/json_value.h"
#include "runtime/agent_loop.h"
#include "runtime/agent_loop_errors.h"
#include "safety/policy/policy_engine.h"
#include "workspace/workspace_manager.h"

namespace velta {

namespace {

// A name listed here lets its calls share a batch that runs on several threads at once, so such a
// tool must not depend on the order of the calls around it.
bool isReadOnlyToolName(const std::string& name) {
  return name == "read_file" || name == "list_dir" || name == "search_files";
}

AgentToolInvocation startedInvocation(const ToolCall& call, Date startedAt) {
  AgentToolInvocation invocation;
  invocation.call = call;
  invocation.startedAt = startedAt;
  return invocation;
}

// Copies over what the tool left in its context's record while it ran, so it belongs after execute
// has returned. Empty limit notes leave the invocation's own value untouched.
void keepRecord(AgentToolInvocation& invocation, const ToolCallRecord& record) {
  invocation.editedPayload = record.editedPayload;
  if (!record.limitNotes.empty()) invocation.limitNotes = record.limitNotes;
  invocation.ranAgainUnder = record.ranAgainUnder;
}

}  // namespace

// allReadOnly is tested last because it parses arguments and asks the policy, which is wasted work
// when the setting is off or there is only one call.
AgentLoop::ToolExecutionOutcome AgentLoop::executeToolCalls(const std::vector<ToolCall>& calls, AgentStep& step,
                                                            std::stop_token stop) {
  step.status = AgentStepStatus::executing;
  if (configuration_.parallelToolCalls && calls.size() >= 2 && allReadOnly(calls)) {
    return executeInParallel(calls, step, stop);
  }
  return executeSequentially(calls, step, stop);
}

void AgentLoop::recordRunningStep(const AgentStep& step) {
  // On disk before the call runs, so a program killed meanwhile still leaves what it was doing.
  if (transcript_) transcript_->upsert(step);
}

// Each call gets a fresh record. The context and the caller share it, which is how
// executeSequentially and executeInParallel read it back through keepRecord.
ToolExecutionContext AgentLoop::makeContext(const Uuid& stepID, const std::string& callID,
                                            std::stop_token stop) const {
  ToolExecutionContext context;
  context.workspaceURL = workspace_->root();
  context.policy = policy_;
  context.audit = audit_;
  context.workspaceManager = workspace_;
  context.stop = stop;
  context.record = std::make_shared<ToolCallRecord>();
  // Captures this run's stream: output that arrives after the run ended is dropped by it. Output
  // weighs what it holds, so a tool waits while its reader is far behind, but never past a stop.
  if (AgentEventStream events = events_) {
    context.onOutput = [events, stepID, callID, stop](const ToolOutputChunk& chunk) {
      events->pushWeighted(AgentEvent{AgentEvent::ToolOutput{stepID, callID, chunk}},
                           sizeof(AgentEvent) + chunk.text.size(), stop);
    };
  }
  return context;
}

// One call that does not qualify sends the whole batch down the sequential path. update_plan is
// neither listed nor bash, so a batch holding it never reaches executeInParallel.
bool AgentLoop::allReadOnly(const std::vector<ToolCall>& calls) const {
  for (const auto& call : calls) {
    if (isReadOnlyToolName(call.name)) continue;
    if (call.name != "bash") return false;
    // Arguments that do not parse, are no object or lack a string command make the batch
    // sequential. The command pointer points into arguments, which must therefore stay alive until
    // the request is built.
    std::optional<JSONValue> arguments = JSONValue::parse(call.argumentsJSON);
    const JSONValue* command = arguments ? arguments->member("command") : nullptr;
    if (!arguments || !arguments->asObject() || !command || !command->asString()) return false;
    ActionRequest request{ActionRequest::Kind::shellCommand, *command->asString(), workspace_->root(), std::nullopt};
    // Only an outright allow counts; any other ruling means the calls run one by one.
    if (policy_->evaluate(request).kind != PolicyRuling::Case::allow) return false;
  }
  return true;
}

// The event and the snapshot go out whenever the planner holds a plan after the call, even if this
// call left it unchanged; changed alone tells the caller the difference.
ToolResult AgentLoop::runPlanCall(const ToolCall& call, int64_t stepIndex, bool& changed) {
  Planner::ApplyResult applied = planner_.apply(call);
  changed = applied.changed;
  if (const auto& plan = planner_.plan()) {
    emit(AgentEvent::PlanUpdated{*plan});
    if (transcript_) transcript_->appendPlanSnapshot(PlanSnapshot{stepIndex, now(), *plan});
  }
  return std::move(applied.result);
}

AgentLoop::ToolExecutionOutcome AgentLoop::executeSequentially(const std::vector<ToolCall>& calls, AgentStep& step,
                                                               std::stop_token stop) {
  const int64_t stepIndex = step.index;
  const Uuid stepID = step.id;
  ToolExecutionOutcome outcome;
  for (const auto& call : calls) {
    // A stop seen here discards the outcome gathered so far, but the calls already finished stay
    // in step and in the transcript.
    if (stop.stop_requested()) throw RunCancelled();
    AgentToolInvocation invocation = startedInvocation(call, now());
    // Enters without a result and is overwritten through back() once the call ends, so nothing
    // else may append to this list in between.
    step.toolInvocations.push_back(invocation);
    recordRunningStep(step);
    emit(AgentEvent::ToolCallStarted{stepID, invocation});

    ToolResult result;
    bool planChanged = false;
    if (call.name == Planner::toolName) {
      result = runPlanCall(call, stepIndex, planChanged);
    } else {
      // ToolCancelled passes through: the step loop ends the run as cancelled.
      ToolExecutionContext context = makeContext(stepID, call.id, stop);
      // Offloading comes before the result is copied anywhere, so the step, the outcome and the
      // event all carry the same content.
      result = memory_.offloadIfNeeded(tools_.execute(call, context), stepIndex, call.name);
      keepRecord(invocation, *context.record);
    }
    bool isNew = loopGuard_.recordInvocation(call, result.isError);

    // Copied here because the next lines move result into the outcome; invocation in turn is moved
    // only into the last event, after its other copies are made.
    invocation.result = result;
    invocation.finishedAt = now();
    outcome.results.push_back(std::move(result));
    outcome.invocations.push_back(invocation);
    step.toolInvocations.back() = invocation;
    recordRunningStep(step);
    emit(AgentEvent::ToolCallFinished{stepID, std::move(invocation)});
    outcome.planChanged = outcome.planChanged || planChanged;
    outcome.sawNewToolCall = outcome.sawNewToolCall || isNew;
  }
  return outcome;
}

// Children only execute the tools. Offloading, the loop guard and the finish events wait until all
// have ended and then run on this thread in call order, whichever child was quickest. The finished
// invocations go into the outcome, while step keeps the started ones.
AgentLoop::ToolExecutionOutcome AgentLoop::executeInParallel(const std::vector<ToolCall>& calls, AgentStep& step,
                                                             std::stop_token stop) {
  const int64_t stepIndex = step.index;
  const Uuid stepID = step.id;
  std::map<std::string, Date> startTimes;
  for (const auto& call : calls) {
    Date startedAt = now();
    startTimes[call.id] = startedAt;
    step.toolInvocations.push_back(startedInvocation(call, startedAt));
  }
  // The calls end together: the step enters the transcript again when the step completes.
  recordRunningStep(step);
  for (const AgentToolInvocation& invocation : step.toolInvocations)
    emit(AgentEvent::ToolCallStarted{stepID, invocation});

  // The group stops when the run stops or when one of its calls is cancelled.
  std::stop_source group;
  // If the run has already stopped, the callback fires during construction and the group starts
  // out stopped. It is declared after group so that it is destroyed first, as it holds a reference
  // to it.
  std::stop_callback linked(stop, [&group] { group.request_stop(); });
  // Sized before any thread starts and never resized, so each child can write its own slot without
  // a lock.
  std::vector<std::optional<ToolResult>> results(calls.size());
  std::vector<std::shared_ptr<ToolCallRecord>> records(calls.size());
  std::mutex errorMutex;
  std::exception_ptr firstError;  // Guarded by errorMutex.
  {
    // Leaving the inner scope destroys the jthreads, which joins them. What they capture by
    // reference is declared outside it and so outlives them.
    std::vector<std::jthread> children;
    children.reserve(calls.size());
    for (size_t position = 0; position < calls.size(); ++position) {
      ToolExecutionContext context = makeContext(stepID, calls[position].id, group.get_token());
      records[position] = context.record;
      // position is captured by value because the loop goes on changing it while the child runs.
      children.emplace_back([&, position, context = std::move(context)] {
        // An exception leaving a thread's function would terminate the program, so it is carried
        // to the calling thread instead. The first one is kept, since later ones may merely follow
        // from the group stop.
        try {
          results[position] = tools_.execute(calls[position], context);
        } catch (...) {
          {
            std::lock_guard lock(errorMutex);
            if (!firstError) firstError = std::current_exception();
          }
          // Called after the lock is released, because request_stop runs the registered stop
          // callbacks on this very thread.
          group.request_stop();
        }
      });
    }
  }  // every child has ended here
  // The joins make this read valid without the mutex. Past this line every slot holds a result,
  // which the dereference below relies on; one failed call discards the results of the whole
  // batch.
  if (firstError) std::rethrow_exception(firstError);

  ToolExecutionOutcome outcome;
  for (size_t position = 0; position < calls.size(); ++position) {
    const ToolCall& call = calls[position];
    ToolResult result = memory_.offloadIfNeeded(*results[position], stepIndex, call.name);
    bool isNew = loopGuard_.recordInvocation(call, result.isError);
    AgentToolInvocation invocation;
    invocation.call = call;
    invocation.result = result;
    if (auto found = startTimes.find(call.id); found != startTimes.end()) invocation.startedAt = found->second;
    keepRecord(invocation, *records[position]);
    // This is the time of collection, not the moment the child ended: calls that took 1 and 5
    // seconds both finish at about 5.
    invocation.finishedAt = now();
    outcome.results.push_back(std::move(result));
    outcome.invocations.push_back(invocation);
    emit(AgentEvent::ToolCallFinished{stepID, std::move(invocation)});
    outcome.sawNewToolCall = outcome.sawNewToolCall || isNew;
  }
  return outcome;
}

}  // namespace velta
