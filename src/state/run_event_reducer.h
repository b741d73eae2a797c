// How one run's events fold into the state the views observe. RunState is that state as plain
// values; reduceRunEvent applies one event and returns what else must happen (the task's status,
// a workspace rescan, the end of the run) and what changed, so the run controller can carry the
// effects out and signal only the changed parts. No event is ever refused: one naming an unknown
// step or call is dropped or becomes a new call, arguments that are not JSON are shown raw.
//
// Plain functions over plain values, no Qt; the caller serializes calls (the controller's main
// thread).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_task.h"
#include "model/run_records.h"
#include "runtime/agent_event.h"
#include "runtime/loop_guard.h"
#include "state/live_run_entries.h"

namespace velta {

struct RunState {
  std::vector<RunEntry> entries;  // the live timeline of the current run
  std::optional<AgentRunStatus> runStatus;
  std::optional<TaskPlan> plan;
  std::optional<LoopGuardTrip> guardTrip;
  int64_t tokensUsed = 0;
  int64_t stepsUsed = 0;  // the latest step index started
  bool approvalPending = false;  // written by the controller; the reduction only reads it
  TerminalFeed terminal;
  AgentEvent::UnwrittenRecords unwritten;  // the ended run's records that were not written
  // The run's completed steps in their final form, in the order they completed: what the run
  // stores, whatever became of its transcript.
  std::vector<AgentStep> steps;
};

// What one event (or a batch of them, merged) asks for and changed.
struct RunEffects {
  std::optional<AgentTaskStatus> taskStatus;  // write it to the task when it differs
  bool refreshWorkspace = false;
  std::optional<AgentRunOutcome> finish;  // the run has ended with this outcome

  // Indexes of entries changed in place, ascending, none at or past entriesBefore.
  std::vector<size_t> changedEntries;
  size_t entriesBefore = 0;    // the timeline's length before the event(s)
  size_t appendedEntries = 0;  // entries added at the end
  size_t terminalAppended = 0;  // lines added at the end of the feed
  size_t terminalTrimmed = 0;   // oldest lines removed from the feed
  bool runStatusChanged = false;
  bool planChanged = false;
  bool guardTripChanged = false;
  bool countersChanged = false;  // tokensUsed or stepsUsed

  // Folds the effects of the next event in; `next` began where these ended.
  void merge(const RunEffects& next);
  void noteChanged(size_t index);
};

// Applies one event; the event is consumed (its texts move into the state).
RunEffects reduceRunEvent(RunState& state, AgentEvent event);

// "Transcript not saved: <workspace>/.velta/transcript.json" and "Audit log incomplete: …" for
// the records named, the workspace path made visible text.
std::vector<std::string> unwrittenRecordLines(const AgentEvent::UnwrittenRecords& unwritten,
                                              std::string_view workspacePath);

// Appends a line to the feed and notes it.
void appendTerminal(RunState& state, RunEffects& effects, TerminalLine::Kind kind, std::string text);

// The approval bridge's marks on the newest step entry: waiting for an answer, and back to
// executing once answered (only when it still waits). The index of the step changed, if any.
std::optional<size_t> markAwaitingApproval(RunState& state);
std::optional<size_t> markApprovalAnswered(RunState& state);

}  // namespace velta
