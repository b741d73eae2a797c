// The vocabulary of a run's event stream: AgentRunStatus (the run's coarse phase) and
// AgentEvent (one thing the run did). Events live only in memory, on their way from the agent
// loop to the command-line renderer or the app's run controller; the run's outcome,
// AgentRunOutcome, is declared with the other run records in model/run_records.h.
//
// Order a consumer may rely on: the first event is statusChanged(preparing) (a run refused
// because another is going has only runFinished); a step's deltas, tool events and output come
// after its stepStarted and carry its id; a pause is guardTripped then
// statusChanged(awaitingUser); a model reply cut off and asked again is statusChanged(retrying),
// after which the step's text, reasoning and streamed calls begin anew; the end is
// statusChanged(finished) then runFinished, and nothing follows runFinished. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "model/agent_step.h"
#include "model/run_records.h"
#include "platform/uuid.h"
#include "runtime/compaction_record.h"
#include "runtime/loop_guard.h"
#include "model/tool_output_chunk.h"

namespace velta {

enum class AgentRunStatus { preparing, running, executingTools, compacting, awaitingUser, finished, retrying };

struct AgentEvent {
  struct StatusChanged {
    AgentRunStatus status;
    std::string reason;  // retrying: what ended the attempt, as the provider error says it
  };
  // A new step record: status streaming, empty text, the start time.
  struct StepStarted {
    AgentStep step;
  };
  struct ThinkingDelta {
    Uuid stepID;
    std::string text;  // appended to the step's reasoning so far
  };
  struct TextDelta {
    Uuid stepID;
    std::string text;  // appended to the step's answer so far
  };
  // The model began a tool call while its reply still streams.
  struct ToolCallStreaming {
    Uuid stepID;
    int64_t index = 0;
    std::string id;
    std::string name;
  };
  struct ToolCallArgumentsDelta {
    Uuid stepID;
    int64_t index = 0;
    std::string delta;
  };
  // A call of the finished reply is about to run: the call and its start time, no result.
  struct ToolCallStarted {
    Uuid stepID;
    AgentToolInvocation invocation;
  };
  // Live output of the running call with `callID`.
  struct ToolOutput {
    Uuid stepID;
    std::string callID;
    ToolOutputChunk chunk;
  };
  // The call has its result and end time.
  struct ToolCallFinished {
    Uuid stepID;
    AgentToolInvocation invocation;
  };
  // The step in its final form, with the id stepStarted announced.
  struct StepCompleted {
    AgentStep step;
  };
  // The whole plan as it now stands.
  struct PlanUpdated {
    TaskPlan plan;
  };
  struct GuardTripped {
    LoopGuardTrip trip;
  };
  struct CompactionPerformed {
    CompactionRecord record;
  };
  // Which of the run's own records could not be written: they are part of its result, so a
  // front end must not call a run whose records are missing a success.
  struct UnwrittenRecords {
    bool transcript = false;  // the transcript file does not hold the run's end
    bool auditLog = false;    // at least one of the run's audit lines was lost
    bool workspaceState = false;  // the workspace's state file is behind the files the run touched
    bool any() const { return transcript || auditLog || workspaceState; }
    friend bool operator==(const UnwrittenRecords&, const UnwrittenRecords&) = default;
  };
  // Always the last event.
  struct RunFinished {
    AgentRunOutcome outcome;
    UnwrittenRecords unwritten = {};
  };

  using Payload = std::variant<StatusChanged, StepStarted, ThinkingDelta, TextDelta, ToolCallStreaming,
                               ToolCallArgumentsDelta, ToolCallStarted, ToolOutput, ToolCallFinished, StepCompleted,
                               PlanUpdated, GuardTripped, CompactionPerformed, RunFinished>;
  Payload payload;

  // The payload when it is a T, else nullptr.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }
};

}  // namespace velta
