// The body of a run: set-up, then one step after another until an answer, a failure or a stop.
// This is the one place that decides how a run ends; every end goes through finish().
#include "platform/text.h"
#include "runtime/agent_loop.h"
#include "runtime/agent_loop_errors.h"
#include "safety/policy/policy_engine.h"
#include "workspace/workspace_manager.h"

namespace velta {

namespace {

// Starts with a space because setUp() joins it directly to the model's display name.
constexpr std::string_view kNotToolCapable =
    " does not support tool calling and cannot run agent tasks. Pick an agent-capable model.";
constexpr std::string_view kContinueAfterCutOff =
    "Your previous response was cut off by the output token limit; any tool calls in it were NOT executed. "
    "Continue more concisely, re-issuing the needed tool call(s) one at a time.";
constexpr std::string_view kNudge =
    "Your last message was empty. If the task is complete, state the result summary; otherwise continue with the "
    "next tool call.";
constexpr std::string_view kTruncatedThreeTimes =
    "The model's output was truncated by its token limit three times in a row — the task cannot proceed. Try a "
    "model with a larger output limit or split the task.";
constexpr std::string_view kDeclined = "The model declined to continue this task";
// Counts cut-offs in a row: the first and second ask the model to continue, the third ends the
// run.
constexpr int64_t kCutOffLimit = 3;

}  // namespace

void AgentLoop::execute(const std::string& task, std::stop_token stop) {
  RunState run;
  run.stop = stop;
  try {
    // A false result means setUp() has already called finish(), so a second one here would end the
    // run twice.
    if (!setUp(task, run)) return;
    if (stop.stop_requested()) return finish(AgentRunOutcome::cancelled());
    while (runStep(run) == StepEnd::next) {
      if (stop.stop_requested()) return finish(AgentRunOutcome::cancelled());
      // Raised only after a step that returned next, so the guard, the history and the compaction
      // see indexes 1, 2, 3 without gaps.
      ++run.stepIndex;
    }
  } catch (const std::exception& error) {
    // Nothing below is meant to throw; should something still do so, the run ends as failed
    // rather than taking the program down or leaving the stream open.
    if (events_) finish(AgentRunOutcome::failed(error.what()));
  } catch (...) {
    // finish() empties events_, so an exception thrown after the run has ended does not send a
    // second runFinished.
    if (events_) finish(AgentRunOutcome::failed("an unknown error"));
  }
}

// Prepares the history, prompt and tool list that every step reuses. The model is checked before
// the transcript begins, so a run refused here has none and finish() skips writing it.
bool AgentLoop::setUp(const std::string& task, RunState& run) {
  emit(AgentEvent::StatusChanged{AgentRunStatus::preparing});
  if (!model_.capabilities.tools) {
    finish(AgentRunOutcome::failed(model_.displayName + std::string(kNotToolCapable)));
    return false;
  }
  memory_.ensureMemoryFile();
  transcript_.emplace(Transcript::begin(workspace_->root(), task, model_));

  Message taskMessage(Message::Role::user, task);
  // Replaces rather than appends, which drops the messages of an earlier run on the same loop. The
  // task gets index 0, below the first step's 1.
  history_.replace({HistoryEntry{0, std::move(taskMessage), true, false}});
  // The plan may come from the plan file or an earlier run, so the reader is told of it before the
  // first step.
  if (const auto& plan = planner_.plan()) emit(AgentEvent::PlanUpdated{*plan});

  std::vector<std::string> toolNames = tools_.toolNames();
  SystemPromptEnvironment environment =
      services_.promptEnvironment ? *services_.promptEnvironment : SystemPromptEnvironment::current();
  run.systemPrompt = AgentSystemPrompt::build(workspace_->root().string(), toolNames, policy_->mode(),
                                              configuration_.personaAddendum, environment);
  run.toolSpecs = tools_.toolSpecs();
  // The plan tool comes from the planner, not the registry. It is added before the estimate below
  // so that its tokens are counted too.
  run.toolSpecs.push_back(Planner::toolSpec());
  run.fixedTokens = MemoryManager::estimateFixedTokens(run.systemPrompt, run.toolSpecs);
  return true;
}

// Takes one step from guard check to outcome. Whichever branch is taken, finished is returned only
// after finish() has been called, and next leaves the history ready for another model turn.
AgentLoop::StepEnd AgentLoop::runStep(RunState& run) {
  // Checked before the step is announced, so a pause here leaves no step open. After a resume the
  // same index goes on without a second check.
  if (std::optional<LoopGuardTrip> trip = loopGuard_.checkBeforeStep(run.stepIndex)) {
    if (!pauseOnTrip(*trip, run.stop)) {
      finish(AgentRunOutcome::stoppedByUser(trip->message));
      return StepEnd::finished;
    }
  }
  compactIfDue(run);

  AgentStep step;
  step.index = run.stepIndex;
  step.status = AgentStepStatus::streaming;
  step.startedAt = now();
  emit(AgentEvent::StepStarted{step});
  emit(AgentEvent::StatusChanged{AgentRunStatus::running});

  ModelTurn turn;
  try {
    turn = streamModelTurn(run, step.id);
  } catch (const RunCancelled&) {
    // No stepCompleted is sent for a turn cancelled here; the announced step simply ends with the
    // run.
    finish(AgentRunOutcome::cancelled());
    return StepEnd::finished;
  } catch (const std::exception& error) {
    // A turn that fails because the run was stopped is the stop, not a failure of the model.
    if (run.stop.stop_requested()) {
      finish(AgentRunOutcome::cancelled());
      return StepEnd::finished;
    }
    completeStep(std::move(step), AgentStepStatus::failed);
    finish(AgentRunOutcome::failed(error.what()));
    return StepEnd::finished;
  }

  step.text = turn.text;
  if (!turn.reasoning.empty()) step.thinking = turn.reasoning;
  if (turn.usage) takeUsage(step, *turn.usage);

  // Tested before the tool calls are looked at, because calls in a cut-off reply must not run.
  if (turn.stop.kind == StopReason::Kind::maxTokens) return cutOff(run, step, turn);
  // Two cut-offs, a tool step and another cut-off therefore leave the count at 1, not 3.
  run.cutOffCount = 0;
  // A toolUse stop without calls has nothing to run and falls through to finalAnswer(), where a
  // blank text may earn a nudge.
  if (turn.stop.kind == StopReason::Kind::toolUse && !turn.toolCalls.empty()) return toolStep(run, step, turn);
  if (turn.stop.kind == StopReason::Kind::refusal) {
    completeStep(std::move(step), AgentStepStatus::failed);
    std::string reason(kDeclined);
    reason += turn.text.empty() ? "." : ": " + turn.text;
    finish(AgentRunOutcome::failed(std::move(reason)));
    return StepEnd::finished;
  }
  return finalAnswer(run, step, turn);
}

// Runs between steps, when each tool call in the history already has its results. Without an
// outcome the history stays as it was; runStep() sets the status back to running either way.
void AgentLoop::compactIfDue(const RunState& run) {
  if (!memory_.shouldCompact(history_, run.fixedTokens, model_.contextWindow, run.stepIndex)) return;
  emit(AgentEvent::StatusChanged{AgentRunStatus::compacting});
  std::optional<std::string> planContext;
  if (const auto& plan = planner_.plan()) planContext = plan->rendered();
  const std::vector<AgentStep> noSteps;
  const std::vector<AgentStep>& steps = transcript_ ? transcript_->document().steps : noSteps;
  std::optional<MemoryManager::CompactionOutcome> outcome =
      memory_.compact(history_.entries(), planContext, steps, *client_, apiKey_, model_, run.stepIndex - 1,
                      run.fixedTokens, run.stop);
  if (!outcome) return;
  history_.replace(std::move(outcome->entries));
  // The transcript reads the record before the event below moves it away.
  if (transcript_) transcript_->appendCompaction(outcome->record);
  emit(AgentEvent::CompactionPerformed{std::move(outcome->record)});
}

// Called only when the reply reported usage; otherwise the guard's totals and the memory manager's
// last input count keep their earlier values.
void AgentLoop::takeUsage(AgentStep& step, const TokenUsage& usage) {
  step.inputTokens = usage.inputTokens;
  step.outputTokens = usage.outputTokens;
  loopGuard_.recordUsage(usage);
  if (transcript_) transcript_->addUsage(usage);
  memory_.setLastReportedInputTokens(usage.inputTokens);
}

// Leaves the caller's step moved-from, so anything still needed, such as its id, must be copied
// first. The transcript is updated before the event takes the step.
void AgentLoop::completeStep(AgentStep&& step, AgentStepStatus status) {
  step.status = status;
  step.finishedAt = now();
  if (transcript_) transcript_->upsert(step);
  // The step is handed on, not copied: a text of hundreds of megabytes is held once fewer.
  emit(AgentEvent::StepCompleted{std::move(step)});
}

void AgentLoop::appendToHistory(int64_t stepIndex, Message message) {
  history_.append(HistoryEntry{stepIndex, std::move(message), false, false});
}

// Keeps the partial text but not the tool calls, so the history never holds a call that waits for
// a result. The user message then tells the model to issue them again.
AgentLoop::StepEnd AgentLoop::cutOff(RunState& run, AgentStep& step, const ModelTurn& turn) {
  completeStep(std::move(step), AgentStepStatus::completed);
  if (++run.cutOffCount >= kCutOffLimit) {
    finish(AgentRunOutcome::failed(std::string(kTruncatedThreeTimes)));
    return StepEnd::finished;
  }
  // An empty reply adds no assistant message, only the request to continue.
  if (!turn.text.empty()) appendToHistory(run.stepIndex, Message(Message::Role::assistant, turn.text));
  appendToHistory(run.stepIndex, Message(Message::Role::user, std::string(kContinueAfterCutOff)));
  return StepEnd::next;
}

AgentLoop::StepEnd AgentLoop::finalAnswer(RunState& run, AgentStep& step, ModelTurn& turn) {
  // A blank reply is nudged once per run, and only from step 2 on. A blank first reply, or a
  // second blank one, is accepted as the answer.
  if (isOnlyWhitespaceAndNewlines(turn.text) && run.stepIndex >= 2 && !run.nudged) {
    completeStep(std::move(step), AgentStepStatus::completed);
    appendToHistory(run.stepIndex, Message(Message::Role::user, std::string(kNudge)));
    run.nudged = true;
    return StepEnd::next;
  }
  // A stop that arrived while the last reply was streaming wins over the answer, since execute()
  // checks for it only after a step that returns next.
  if (run.stop.stop_requested()) {
    completeStep(std::move(step), AgentStepStatus::cancelled);
    finish(AgentRunOutcome::cancelled());
    return StepEnd::finished;
  }
  const Uuid answerStep = step.id;
  completeStep(std::move(step), AgentStepStatus::completed);
  finish(AgentRunOutcome::completed(std::move(turn.text)), answerStep);
  return StepEnd::finished;
}

// Puts the calls into the history, runs them, then adds their results under the same step index,
// keeping each call message directly before its results.
AgentLoop::StepEnd AgentLoop::toolStep(RunState& run, AgentStep& step, const ModelTurn& turn) {
  Message callsMessage(Message::Role::assistant, turn.text);
  if (!turn.reasoning.empty()) callsMessage.reasoning = turn.reasoning;
  callsMessage.toolCalls = turn.toolCalls;
  appendToHistory(run.stepIndex, std::move(callsMessage));
  emit(AgentEvent::StatusChanged{AgentRunStatus::executingTools});
  // Must be taken before the calls run; the comparison after refreshScan() then shows whether
  // tracked files changed during them.
  uint64_t signatureBefore = filesSignature();

  ToolExecutionOutcome outcome;
  try {
    outcome = executeToolCalls(turn.toolCalls, step, run.stop);
  } catch (const std::exception& error) {
    // A cancellation is the only error the calls are meant to raise; their results are dropped.
    bool cancelled = dynamic_cast<const ToolCancelled*>(&error) || dynamic_cast<const RunCancelled*>(&error) ||
                     run.stop.stop_requested();
    // The calls' message stays in the history without results, which does no harm to a later run
    // because setUp() replaces the history.
    completeStep(std::move(step), cancelled ? AgentStepStatus::cancelled : AgentStepStatus::failed);
    finish(cancelled ? AgentRunOutcome::cancelled() : AgentRunOutcome::failed(error.what()));
    return StepEnd::finished;
  }
  appendToHistory(run.stepIndex, Message::toolResultsMessage(outcome.results));
  workspace_->refreshScan();
  bool filesChanged = filesSignature() != signatureBefore;

  step.toolInvocations = std::move(outcome.invocations);
  completeStep(std::move(step), AgentStepStatus::completed);
  // Recorded once the step is complete, so a pause here leaves no step open either. Plan, file and
  // new-call progress are passed separately for the guard to weigh.
  if (std::optional<LoopGuardTrip> trip =
          loopGuard_.recordStepOutcome(run.stepIndex, outcome.planChanged, filesChanged, outcome.sawNewToolCall)) {
    if (!pauseOnTrip(*trip, run.stop)) {
      finish(AgentRunOutcome::stoppedByUser(trip->message));
      return StepEnd::finished;
    }
  }
  return StepEnd::next;
}

}  // namespace velta
