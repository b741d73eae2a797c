// AIModel: what the agent knows of one model (vendor, limits, abilities, prices, accepted
// parameters, flags), TokenUsage, and the agent-capable test over the fixed list of models
// verified for multi-step tool use. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "model/json_coding.h"
#include "model/provider_id.h"

namespace velta {

struct ModelCapabilities {
  bool vision = false;
  bool tools = false;
  bool reasoning = false;
  bool streaming = false;
  bool jsonMode = false;
  bool citations = false;

  static ModelCapabilities fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
};

struct ModelPricing {
  double inputPerMTok = 0;   // US dollars per million input tokens
  double outputPerMTok = 0;  // US dollars per million output tokens

  static ModelPricing fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ModelPricing&, const ModelPricing&) = default;
};

struct ParameterSupport {
  bool temperature = false;
  bool topP = false;
  bool frequencyPenalty = false;
  bool presencePenalty = false;
  bool usesMaxCompletionTokens = false;  // "max_completion_tokens" instead of "max_tokens"
  bool reasoningEffort = false;
  bool thinkingToggle = false;
  bool requiresStreaming = false;

  static ParameterSupport fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ParameterSupport&, const ParameterSupport&) = default;
};

struct AIModel {
  std::string id;
  ProviderID provider = ProviderID::openai;
  std::string displayName;
  int64_t contextWindow = 0;
  std::optional<int64_t> maxOutputTokens;
  ModelCapabilities capabilities;
  std::optional<ModelPricing> pricing;
  ParameterSupport parameterSupport;
  bool isLegacy = false;
  bool isRecommended = false;
  std::optional<std::string> customBaseURL;  // absolute URL of a custom model's endpoint

  // "1M ctx", "128K ctx", "999 ctx": truncating, no decimals.
  std::string contextBadge() const;

  // Tools and not legacy, and either custom or listed in AgentModelSupport::capableKeys().
  bool agentCapable() const;

  static AIModel fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AIModel&, const AIModel&) = default;
};

struct TokenUsage {
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  std::optional<int64_t> reasoningTokens;

  // Sums both sides; reasoning counts a missing side as 0 and is absent when the sum is 0.
  friend TokenUsage operator+(const TokenUsage& a, const TokenUsage& b);

  static TokenUsage fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

namespace AgentModelSupport {
// The 80 "<provider raw value>|<model id>" keys of models verified for multi-step tool use.
// Built once on first use (thread-safe) and never changed.
const std::unordered_set<std::string>& capableKeys();
}  // namespace AgentModelSupport

}  // namespace velta
