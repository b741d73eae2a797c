#include "state/run_event_reducer.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "platform/visible_text.h"

namespace velta {

namespace {

// The newest step entry with that id; streamed events nearly always name the newest entry.
LiveStep* findStep(RunState& state, const Uuid& id, size_t& index) {
  for (size_t i = state.entries.size(); i-- > 0;) {
    LiveStep* step = state.entries[i].step();
    if (step != nullptr && step->id == id) {
      index = i;
      return step;
    }
  }
  return nullptr;
}

// Applies `change` to the step the event names and notes the entry; nothing for an unknown id.
template <typename Change>
void mutateStep(RunState& state, RunEffects& effects, const Uuid& id, Change&& change) {
  size_t index = 0;
  if (LiveStep* step = findStep(state, id, index)) {
    change(*step);
    effects.noteChanged(index);
  }
}

// A reply cut off and asked again: the newest step starts its text, reasoning and streamed
// calls anew, so the retried reply is not shown after the cut one.
void forgetCutReply(RunState& state, RunEffects& effects) {
  for (size_t i = state.entries.size(); i-- > 0;) {
    LiveStep* step = state.entries[i].step();
    if (step == nullptr) continue;
    step->text.clear();
    step->thinking.clear();
    std::erase_if(step->invocations,
                  [](const LiveInvocation& live) { return live.phase == LiveInvocation::Phase::streaming; });
    effects.noteChanged(i);
    return;
  }
}

LiveInvocation* invocationWithID(LiveStep& step, const std::string& id) {
  auto it = std::find_if(step.invocations.begin(), step.invocations.end(),
                         [&](const LiveInvocation& live) { return live.id == id; });
  return it == step.invocations.end() ? nullptr : &*it;
}

void takeRecord(LiveInvocation& live, const AgentToolInvocation& record) {
  live.phase = LiveInvocation::Phase::finished;
  live.result = record.result;
  live.exitCode = record.exitCode;
  live.policyDecision = record.policyDecision;
  live.editedPayload = record.editedPayload;
  live.limitNotes = record.limitNotes.value_or(std::vector<std::string>{});
  live.ranAgainUnder = record.ranAgainUnder;
}

std::optional<AgentTaskStatus> taskStatusFor(AgentRunStatus status, bool approvalPending) {
  switch (status) {
    case AgentRunStatus::preparing:
      return AgentTaskStatus::planning;
    case AgentRunStatus::running:
    case AgentRunStatus::executingTools:
    case AgentRunStatus::compacting:
    case AgentRunStatus::retrying:
      if (approvalPending) return std::nullopt;
      return AgentTaskStatus::running;
    case AgentRunStatus::awaitingUser:
      return AgentTaskStatus::awaitingInput;
    case AgentRunStatus::finished:
      return std::nullopt;
  }
  return std::nullopt;
}

void onToolOutput(RunState& state, RunEffects& effects, AgentEvent::ToolOutput& event) {
  bool skipOpenRest = false;
  mutateStep(state, effects, event.stepID, [&](LiveStep& step) {
    if (LiveInvocation* live = invocationWithID(step, event.callID)) {
      skipOpenRest = live->output.isOpen(event.chunk.kind);
      live->output.append(event.chunk);
    }
  });
  const auto kind = TerminalLine::kindOf(event.chunk.kind);
  const auto pieces = event.chunk.lines();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0 && skipOpenRest && pieces[i].empty()) continue;
    appendTerminal(state, effects, kind, std::string(pieces[i]));
  }
}

}  // namespace

void RunEffects::noteChanged(size_t index) {
  if (index >= entriesBefore) return;  // an appended entry is reported as appended
  auto it = std::lower_bound(changedEntries.begin(), changedEntries.end(), index);
  if (it == changedEntries.end() || *it != index) changedEntries.insert(it, index);
}

void RunEffects::merge(const RunEffects& next) {
  if (next.taskStatus) taskStatus = next.taskStatus;
  refreshWorkspace = refreshWorkspace || next.refreshWorkspace;
  if (next.finish) finish = next.finish;
  for (size_t index : next.changedEntries) noteChanged(index);
  appendedEntries += next.appendedEntries;
  // Lines appended earlier in the batch that a later trim removed are still "appended"; the
  // reader of these effects clamps both counts to the feed it holds.
  terminalAppended += next.terminalAppended;
  terminalTrimmed += next.terminalTrimmed;
  runStatusChanged = runStatusChanged || next.runStatusChanged;
  planChanged = planChanged || next.planChanged;
  guardTripChanged = guardTripChanged || next.guardTripChanged;
  countersChanged = countersChanged || next.countersChanged;
}

std::vector<std::string> unwrittenRecordLines(const AgentEvent::UnwrittenRecords& unwritten,
                                              std::string_view workspacePath) {
  const std::string path = visibleText(workspacePath);
  std::vector<std::string> lines;
  if (unwritten.transcript) lines.push_back("Transcript not saved: " + path + "/.velta/transcript.json");
  if (unwritten.auditLog) lines.push_back("Audit log incomplete: " + path + "/.velta/audit.jsonl");
  if (unwritten.workspaceState) lines.push_back("Workspace state not saved: " + path + "/.velta/state.json");
  return lines;
}

void appendTerminal(RunState& state, RunEffects& effects, TerminalLine::Kind kind, std::string text) {
  effects.terminalTrimmed += state.terminal.append(kind, std::move(text));
  ++effects.terminalAppended;
}

RunEffects reduceRunEvent(RunState& state, AgentEvent event) {
  RunEffects effects;
  effects.entriesBefore = state.entries.size();
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AgentEvent::StatusChanged>) {
          state.runStatus = e.status;
          effects.runStatusChanged = true;
          if (e.status == AgentRunStatus::retrying) forgetCutReply(state, effects);
          effects.taskStatus = taskStatusFor(e.status, state.approvalPending);
        } else if constexpr (std::is_same_v<E, AgentEvent::StepStarted>) {
          const int64_t index = e.step.index;
          state.entries.push_back(RunEntry{LiveStep::from(e.step)});
          ++effects.appendedEntries;
          if (index > state.stepsUsed) {
            state.stepsUsed = index;
            effects.countersChanged = true;
          }
        } else if constexpr (std::is_same_v<E, AgentEvent::ThinkingDelta>) {
          mutateStep(state, effects, e.stepID, [&](LiveStep& step) { step.thinking += e.text; });
        } else if constexpr (std::is_same_v<E, AgentEvent::TextDelta>) {
          mutateStep(state, effects, e.stepID, [&](LiveStep& step) { step.text += e.text; });
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallStreaming>) {
          mutateStep(state, effects, e.stepID, [&](LiveStep& step) {
            LiveInvocation live;
            live.id = std::move(e.id);
            live.streamIndex = e.index;
            live.name = std::move(e.name);
            step.invocations.push_back(std::move(live));
          });
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallArgumentsDelta>) {
          mutateStep(state, effects, e.stepID, [&](LiveStep& step) {
            for (auto it = step.invocations.rbegin(); it != step.invocations.rend(); ++it) {
              if (it->streamIndex == e.index) {
                it->argumentsJSON += e.delta;
                return;
              }
            }
          });
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallStarted>) {
          const ToolCall& call = e.invocation.call;
          mutateStep(state, effects, e.stepID, [&](LiveStep& step) {
            if (LiveInvocation* live = invocationWithID(step, call.id)) {
              live->argumentsJSON = call.argumentsJSON;
              live->phase = LiveInvocation::Phase::executing;
            } else {
              LiveInvocation added;
              added.id = call.id;
              added.name = call.name;
              added.argumentsJSON = call.argumentsJSON;
              added.phase = LiveInvocation::Phase::executing;
              step.invocations.push_back(std::move(added));
            }
            step.status = AgentStepStatus::executing;
          });
          appendTerminal(state, effects, TerminalLine::Kind::command, "$ " + payloadPreview(call));
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolOutput>) {
          onToolOutput(state, effects, e);
        } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallFinished>) {
          mutateStep(state, effects, e.stepID, [&](LiveStep& step) {
            if (LiveInvocation* live = invocationWithID(step, e.invocation.call.id)) {
              takeRecord(*live, e.invocation);
            } else {
              step.invocations.push_back(LiveInvocation::from(e.invocation));
            }
          });
        } else if constexpr (std::is_same_v<E, AgentEvent::StepCompleted>) {
          const AgentStep& done = e.step;
          mutateStep(state, effects, done.id, [&](LiveStep& step) {
            step.status = done.status;
            step.finishedAt = done.finishedAt;
            step.inputTokens = done.inputTokens;
            step.outputTokens = done.outputTokens;
            if (!done.text.empty()) step.text = done.text;
            if (done.thinking) step.thinking = *done.thinking;
            for (const auto& record : done.toolInvocations) {
              if (LiveInvocation* live = invocationWithID(step, record.call.id)) takeRecord(*live, record);
            }
          });
          state.tokensUsed += done.inputTokens.value_or(0) + done.outputTokens.value_or(0);
          effects.countersChanged = true;
          effects.refreshWorkspace = true;
          auto kept = std::find_if(state.steps.begin(), state.steps.end(), [&](const AgentStep& s) { return s.id == done.id; });
          if (kept != state.steps.end()) {
            *kept = std::move(e.step);
          } else {
            state.steps.push_back(std::move(e.step));
          }
        } else if constexpr (std::is_same_v<E, AgentEvent::PlanUpdated>) {
          state.plan = std::move(e.plan);
          effects.planChanged = true;
        } else if constexpr (std::is_same_v<E, AgentEvent::GuardTripped>) {
          std::string line = "⏸ loop guard [" + std::string(enumName(e.trip.reason)) + "] — " + e.trip.message;
          state.guardTrip = std::move(e.trip);
          effects.guardTripChanged = true;
          appendTerminal(state, effects, TerminalLine::Kind::meta, std::move(line));
        } else if constexpr (std::is_same_v<E, AgentEvent::CompactionPerformed>) {
          std::string line = "⟳ compacted " + std::to_string(e.record.summarizedSteps) + " step(s): ~" +
                             std::to_string(e.record.beforeTokens) + " → ~" +
                             std::to_string(e.record.afterTokens) + " tokens";
          state.entries.push_back(RunEntry{std::move(e.record)});
          ++effects.appendedEntries;
          appendTerminal(state, effects, TerminalLine::Kind::meta, std::move(line));
        } else if constexpr (std::is_same_v<E, AgentEvent::RunFinished>) {
          state.unwritten = e.unwritten;
          effects.finish = std::move(e.outcome);
        }
      },
      event.payload);
  return effects;
}

std::optional<size_t> markAwaitingApproval(RunState& state) {
  for (size_t i = state.entries.size(); i-- > 0;) {
    if (LiveStep* step = state.entries[i].step()) {
      step->status = AgentStepStatus::awaitingApproval;
      return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> markApprovalAnswered(RunState& state) {
  for (size_t i = state.entries.size(); i-- > 0;) {
    if (LiveStep* step = state.entries[i].step()) {
      if (step->status != AgentStepStatus::awaitingApproval) return std::nullopt;
      step->status = AgentStepStatus::executing;
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace velta
