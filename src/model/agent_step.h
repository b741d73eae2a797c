// The step records of a run: one model turn (AgentStep), one tool call of it with its result
// (AgentToolInvocation), and the policy's ruling on the call's action (PolicyDecisionRecord).
// Stored in one JSON form in transcripts, task files and the live run state. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/execution_limit.h"
#include "model/json_coding.h"
#include "model/tool_types.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

enum class AgentStepStatus { streaming, awaitingApproval, executing, completed, failed, cancelled };

template <>
struct EnumNames<AgentStepStatus> {
  static constexpr std::array<std::string_view, 6> names{
      "streaming", "awaitingApproval", "executing", "completed", "failed", "cancelled"};
};

struct PolicyDecisionRecord {
  enum class Ruling { autoAllowed, approvedByUser, editedAndApproved, denied };

  Ruling ruling = Ruling::denied;
  std::optional<std::string> riskLabel;  // a risk level's raw value, where the ruling rests on one
  std::optional<std::string> rationale;

  static PolicyDecisionRecord fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const PolicyDecisionRecord&, const PolicyDecisionRecord&) = default;
};

template <>
struct EnumNames<PolicyDecisionRecord::Ruling> {
  static constexpr std::array<std::string_view, 4> names{"autoAllowed", "approvedByUser",
                                                         "editedAndApproved", "denied"};
};

template <>
struct EnumNames<ExecutionLimit> {
  static constexpr std::array<std::string_view, 3> names{"readOnly", "workspace", "none"};
};

struct AgentToolInvocation {
  ToolCall call;
  std::optional<ToolResult> result;
  std::optional<int32_t> exitCode;
  std::optional<PolicyDecisionRecord> policyDecision;
  std::optional<Date> startedAt;
  std::optional<Date> finishedAt;
  // What ran instead of the call's own command when the user edited it before approving; kept
  // beside the call so the record shows both. Absent in records written before it existed.
  std::optional<std::string> editedPayload;
  // What the command's limit refused and what followed, the lines said live among its output; and
  // the limit of its last run when a person let it run once more. Absent in older records.
  std::optional<std::vector<std::string>> limitNotes;
  std::optional<ExecutionLimit> ranAgainUnder;

  // Identity in lists: the call's id.
  const std::string& id() const { return call.id; }

  static AgentToolInvocation fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AgentToolInvocation&, const AgentToolInvocation&) = default;
};

struct AgentStep {
  Uuid id;  // fresh random when made without one
  int64_t index = 0;
  AgentStepStatus status = AgentStepStatus::streaming;
  std::optional<std::string> thinking;
  std::string text;
  std::vector<AgentToolInvocation> toolInvocations;
  Date startedAt = now();
  std::optional<Date> finishedAt;
  std::optional<int64_t> inputTokens;
  std::optional<int64_t> outputTokens;

  static AgentStep fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AgentStep&, const AgentStep&) = default;
};

}  // namespace velta
