#include "model/agent_step.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

PolicyDecisionRecord PolicyDecisionRecord::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<Ruling>(json, "ruling"), optional<std::string>(json, "riskLabel"),
          optional<std::string>(json, "rationale")};
}

Json PolicyDecisionRecord::toJSON() const {
  Json json = Json::object();
  put(json, "ruling", ruling);
  put(json, "riskLabel", riskLabel);
  put(json, "rationale", rationale);
  return json;
}

AgentToolInvocation AgentToolInvocation::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<ToolCall>(json, "call"),
          optional<ToolResult>(json, "result"),
          optional<int32_t>(json, "exitCode"),
          optional<PolicyDecisionRecord>(json, "policyDecision"),
          optional<Date>(json, "startedAt"),
          optional<Date>(json, "finishedAt"),
          optional<std::string>(json, "editedPayload"),
          optional<std::vector<std::string>>(json, "limitNotes"),
          optional<ExecutionLimit>(json, "ranAgainUnder")};
}

Json AgentToolInvocation::toJSON() const {
  Json json = Json::object();
  put(json, "call", call);
  put(json, "result", result);
  put(json, "exitCode", exitCode);
  put(json, "policyDecision", policyDecision);
  put(json, "startedAt", startedAt);
  put(json, "finishedAt", finishedAt);
  put(json, "editedPayload", editedPayload);
  put(json, "limitNotes", limitNotes);
  put(json, "ranAgainUnder", ranAgainUnder);
  return json;
}

AgentStep AgentStep::fromJSON(const Json& json) {
  coding::requireObject(json);
  AgentStep step;
  step.id = required<Uuid>(json, "id");
  step.index = required<int64_t>(json, "index");
  step.status = required<AgentStepStatus>(json, "status");
  step.thinking = optional<std::string>(json, "thinking");
  step.text = required<std::string>(json, "text");
  step.toolInvocations = required<std::vector<AgentToolInvocation>>(json, "toolInvocations");
  step.startedAt = required<Date>(json, "startedAt");
  step.finishedAt = optional<Date>(json, "finishedAt");
  step.inputTokens = optional<int64_t>(json, "inputTokens");
  step.outputTokens = optional<int64_t>(json, "outputTokens");
  return step;
}

Json AgentStep::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "index", index);
  put(json, "status", status);
  put(json, "thinking", thinking);
  put(json, "text", text);
  put(json, "toolInvocations", toolInvocations);
  put(json, "startedAt", startedAt);
  put(json, "finishedAt", finishedAt);
  put(json, "inputTokens", inputTokens);
  put(json, "outputTokens", outputTokens);
  return json;
}

}  // namespace velta
