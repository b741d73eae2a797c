#include "state/agent_settings.h"

#include <algorithm>
#include <vector>

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

AgentSettings AgentSettings::fromJSON(const Json& json) {
  coding::requireObject(json);
  AgentSettings s;
  s.maxSteps = required<int64_t>(json, "maxSteps");
  s.tokenBudget = required<int64_t>(json, "tokenBudget");
  s.timeBudgetMinutes = required<int64_t>(json, "timeBudgetMinutes");
  s.perCommandTimeoutSeconds = required<int64_t>(json, "perCommandTimeoutSeconds");
  s.parallelToolCalls = required<bool>(json, "parallelToolCalls");
  s.compactionThreshold = required<double>(json, "compactionThreshold");
  s.defaultSafetyMode = required<SafetyMode>(json, "defaultSafetyMode");
  s.requireApprovalForAppleScript = required<bool>(json, "requireApprovalForAppleScript");
  s.workspaceEscapePolicy = required<WorkspaceEscapePolicy>(json, "workspaceEscapePolicy");
  s.defaultAgentModelKey = optional<std::string>(json, "defaultAgentModelKey");
  return s;
}

Json AgentSettings::toJSON() const {
  Json json = Json::object();
  put(json, "maxSteps", maxSteps);
  put(json, "tokenBudget", tokenBudget);
  put(json, "timeBudgetMinutes", timeBudgetMinutes);
  put(json, "perCommandTimeoutSeconds", perCommandTimeoutSeconds);
  put(json, "parallelToolCalls", parallelToolCalls);
  put(json, "compactionThreshold", compactionThreshold);
  put(json, "defaultSafetyMode", defaultSafetyMode);
  put(json, "requireApprovalForAppleScript", requireApprovalForAppleScript);
  put(json, "workspaceEscapePolicy", workspaceEscapePolicy);
  put(json, "defaultAgentModelKey", defaultAgentModelKey);
  return json;
}

AgentConfiguration agentConfiguration(const AgentSettings& settings, std::optional<std::string> personaAddendum) {
  AgentConfiguration config = AgentConfiguration::Default();
  config.loopGuard.maxSteps = std::max<int64_t>(1, settings.maxSteps);
  config.loopGuard.tokenBudget = std::max<int64_t>(10'000, settings.tokenBudget);
  // In floating point: a huge stored minute count must not overflow.
  config.loopGuard.wallClockBudget = double(std::max<int64_t>(1, settings.timeBudgetMinutes)) * 60.0;
  config.memory.compactionThreshold = std::clamp(settings.compactionThreshold, 0.5, 0.95);
  config.parallelToolCalls = settings.parallelToolCalls;
  config.perCommandTimeout = double(std::max<int64_t>(5, settings.perCommandTimeoutSeconds));
  config.personaAddendum = std::move(personaAddendum);
  return config;
}

std::string agentModelKey(const AIModel& model) {
  return std::string(providerRawValue(model.provider)) + "|" + model.id;
}

std::optional<AIModel> defaultAgentModel(const std::optional<std::string>& key, const ModelCatalog& catalog) {
  if (key) {
    // At most one split, at the first "|" that ends a non-empty part.
    std::vector<std::string_view> parts;
    std::string_view text = *key;
    size_t start = 0;
    for (size_t i = 0; i < text.size() && parts.empty(); ++i) {
      if (text[i] != '|') continue;
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    if (start < text.size()) parts.push_back(text.substr(start));
    if (parts.size() == 2) {
      if (auto provider = providerFromRawValue(parts[0])) {
        if (auto model = catalog.model(parts[1], *provider)) return model;
      }
    }
  }
  return catalog.defaultAgentModel();
}

}  // namespace velta
