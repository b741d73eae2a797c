// AgentSettings: the app's agent settings as AgentSettings.json holds them (run budgets, the
// execution switches, the safety defaults of new tasks and the default agent model), and the
// plain rules that turn them into one run's AgentConfiguration and resolve the default model.
// Plain values and pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/ai_model.h"
#include "model/json_coding.h"
#include "model/safety_mode.h"
#include "providers/model_catalog.h"
#include "runtime/agent_configuration.h"

namespace velta {

// The Safety tab's choice for file access outside the workspace; stored and shown only.
enum class WorkspaceEscapePolicy { alwaysAsk, deny };

template <>
struct EnumNames<WorkspaceEscapePolicy> {
  static constexpr std::array<std::string_view, 2> names{"alwaysAsk", "deny"};
};

struct AgentSettings {
  int64_t maxSteps = 50;
  int64_t tokenBudget = 500'000;
  int64_t timeBudgetMinutes = 30;
  int64_t perCommandTimeoutSeconds = 120;
  bool parallelToolCalls = false;
  double compactionThreshold = 0.85;
  SafetyMode defaultSafetyMode = SafetyMode::guarded;
  bool requireApprovalForAppleScript = true;
  WorkspaceEscapePolicy workspaceEscapePolicy = WorkspaceEscapePolicy::alwaysAsk;
  std::optional<std::string> defaultAgentModelKey;  // "<provider>|<model id>"

  // All keys but defaultAgentModelKey are required; no range is enforced.
  static AgentSettings fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};

// The default configuration with the settings' budgets applied, each raised to its floor (1
// step, 10,000 tokens, 1 minute, a 5 s command limit) and the compaction threshold held within
// 0.5-0.95.
AgentConfiguration agentConfiguration(const AgentSettings& settings, std::optional<std::string> personaAddendum);

// "<provider raw value>|<model id>".
std::string agentModelKey(const AIModel& model);

// The model `key` names in `catalog`, else the catalog's default agent model. The key splits at
// its first "|" with empty parts dropped, so a model id may hold "|" itself.
std::optional<AIModel> defaultAgentModel(const std::optional<std::string>& key, const ModelCatalog& catalog);

}  // namespace velta
