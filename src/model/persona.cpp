#include "model/persona.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

ChatParameters ChatParameters::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {optional<double>(json, "temperature"),      optional<double>(json, "topP"),
          optional<int64_t>(json, "maxTokens"),       optional<double>(json, "frequencyPenalty"),
          optional<double>(json, "presencePenalty"),  optional<std::string>(json, "reasoningEffort"),
          optional<bool>(json, "thinkingEnabled")};
}

Json ChatParameters::toJSON() const {
  Json json = Json::object();
  put(json, "temperature", temperature);
  put(json, "topP", topP);
  put(json, "maxTokens", maxTokens);
  put(json, "frequencyPenalty", frequencyPenalty);
  put(json, "presencePenalty", presencePenalty);
  put(json, "reasoningEffort", reasoningEffort);
  put(json, "thinkingEnabled", thinkingEnabled);
  return json;
}

Persona Persona::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<Uuid>(json, "id"),
          required<std::string>(json, "name"),
          required<std::string>(json, "symbolName"),
          required<std::string>(json, "systemPrompt"),
          optional<std::string>(json, "modelID"),
          optional<ProviderID>(json, "provider"),
          required<ChatParameters>(json, "parameters"),
          optional<SafetyMode>(json, "safetyMode")};
}

Json Persona::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "name", name);
  put(json, "symbolName", symbolName);
  put(json, "systemPrompt", systemPrompt);
  put(json, "modelID", modelID);
  put(json, "provider", provider);
  put(json, "parameters", parameters);
  put(json, "safetyMode", safetyMode);
  return json;
}

}  // namespace velta
