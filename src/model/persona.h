// ChatParameters: the optional sampling and output settings of one chat request; a field that
// is absent is not sent. Persona: a named addition to the agent's system prompt that may pin a
// preferred model, parameters and a safety mode; the app keeps them in personas.json.
// Plain values with memberwise equality; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json_coding.h"
#include "model/provider_id.h"
#include "model/safety_mode.h"
#include "platform/uuid.h"

namespace velta {

struct ChatParameters {
  std::optional<double> temperature;
  std::optional<double> topP;
  std::optional<int64_t> maxTokens;
  std::optional<double> frequencyPenalty;
  std::optional<double> presencePenalty;
  std::optional<std::string> reasoningEffort;
  std::optional<bool> thinkingEnabled;

  // Only the fields that are set; the empty value is {}.
  static ChatParameters fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ChatParameters&, const ChatParameters&) = default;
};

struct Persona {
  Uuid id;
  std::string name;
  std::string symbolName;
  std::string systemPrompt;             // the section the persona adds to every run
  std::optional<std::string> modelID;   // with `provider`: the preferred model
  std::optional<ProviderID> provider;
  ChatParameters parameters;
  std::optional<SafetyMode> safetyMode;  // absent: the app's default mode

  static Persona fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const Persona&, const Persona&) = default;
};

}  // namespace velta
