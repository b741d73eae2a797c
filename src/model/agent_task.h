// AgentTask: one task the user keeps in the app, with its settings and its conversation as
// TaskMessage values (a prompt, or one finished agent run with its steps, plan and outcome).
// The app writes each task as one JSON file. Plain values; safe to copy between threads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_step.h"
#include "model/json_coding.h"
#include "model/provider_id.h"
#include "model/run_records.h"
#include "model/safety_mode.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

enum class AgentTaskStatus { idle, planning, running, awaitingApproval, awaitingInput, done, failed };

template <>
struct EnumNames<AgentTaskStatus> {
  static constexpr std::array<std::string_view, 7> names{
      "idle", "planning", "running", "awaitingApproval", "awaitingInput", "done", "failed"};
};

struct TaskMessage {
  enum class Kind { user, agentRun };

  Uuid id;  // fresh random when made without one
  Kind kind = Kind::user;
  std::string text;
  // A finished run's record; a user message has none of the three.
  std::optional<std::vector<AgentStep>> steps;
  std::optional<TaskPlan> plan;
  std::optional<AgentRunOutcome> outcome;
  // What of a finished run was not kept (its transcript, audit log, workspace state…), one line
  // each as the run's end said it; such a run leaves its task failed. Absent when all was kept,
  // and in files written before it existed.
  std::optional<std::vector<std::string>> notKept;
  // What the checks after the run's commands said beside its steps, one line each: what they said
  // once nobody was there to hear it (a background job's end, the program's end) and what they
  // could not undo. Absent when they said nothing so, and in files written before it existed.
  std::optional<std::vector<std::string>> checks;
  Date createdAt = now();

  static TaskMessage fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const TaskMessage&, const TaskMessage&) = default;
};

template <>
struct EnumNames<TaskMessage::Kind> {
  static constexpr std::array<std::string_view, 2> names{"user", "agentRun"};
};

struct AgentTask {
  Uuid id;  // fresh random when made without one; names the task's file
  std::string title;
  Date createdAt = now();
  Date updatedAt = now();
  bool pinned = false;
  AgentTaskStatus status = AgentTaskStatus::idle;
  std::string modelID;  // may be empty
  ProviderID providerID = ProviderID::anthropic;
  SafetyMode safetyMode = SafetyMode::guarded;
  std::optional<Uuid> personaID;
  std::optional<std::string> workspacePath;
  // Whether the app made the workspace folder for this task (true) or took it from elsewhere
  // (false); absent in records written before it was kept. Only a folder the app made may go
  // with its task, and an import never brings this over.
  std::optional<bool> workspaceMade;
  std::vector<TaskMessage> messages;  // oldest first

  // The title derived from a prompt: its first non-empty line, trimmed; "New Task" when nothing
  // is left; over 48 characters it is cut at the last space among the first 48 (or at 48) and
  // ends in "…". Counts grapheme clusters; never fails.
  static std::string titleFromPrompt(std::string_view prompt);

  static AgentTask fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AgentTask&, const AgentTask&) = default;
};

}  // namespace velta
