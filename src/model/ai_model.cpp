#include "model/ai_model.h"

#include <array>

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

ModelCapabilities ModelCapabilities::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<bool>(json, "vision"),    required<bool>(json, "tools"),
          required<bool>(json, "reasoning"), required<bool>(json, "streaming"),
          required<bool>(json, "jsonMode"),  required<bool>(json, "citations")};
}

Json ModelCapabilities::toJSON() const {
  return Json{{"vision", vision},       {"tools", tools},       {"reasoning", reasoning},
              {"streaming", streaming}, {"jsonMode", jsonMode}, {"citations", citations}};
}

ModelPricing ModelPricing::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<double>(json, "inputPerMTok"), required<double>(json, "outputPerMTok")};
}

Json ModelPricing::toJSON() const {
  Json json = Json::object();
  put(json, "inputPerMTok", inputPerMTok);
  put(json, "outputPerMTok", outputPerMTok);
  return json;
}

ParameterSupport ParameterSupport::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<bool>(json, "temperature"),
          required<bool>(json, "topP"),
          required<bool>(json, "frequencyPenalty"),
          required<bool>(json, "presencePenalty"),
          required<bool>(json, "usesMaxCompletionTokens"),
          required<bool>(json, "reasoningEffort"),
          required<bool>(json, "thinkingToggle"),
          required<bool>(json, "requiresStreaming")};
}

Json ParameterSupport::toJSON() const {
  return Json{{"temperature", temperature},
              {"topP", topP},
              {"frequencyPenalty", frequencyPenalty},
              {"presencePenalty", presencePenalty},
              {"usesMaxCompletionTokens", usesMaxCompletionTokens},
              {"reasoningEffort", reasoningEffort},
              {"thinkingToggle", thinkingToggle},
              {"requiresStreaming", requiresStreaming}};
}

std::string AIModel::contextBadge() const {
  int64_t n = contextWindow;
  if (n >= 1'000'000) return std::to_string(n / 1'000'000) + "M ctx";
  if (n >= 1'000) return std::to_string(n / 1'000) + "K ctx";
  return std::to_string(n) + " ctx";
}

bool AIModel::agentCapable() const {
  if (!capabilities.tools || isLegacy) return false;
  if (provider == ProviderID::custom) return true;
  std::string key(providerRawValue(provider));
  key += '|';
  key += id;
  return AgentModelSupport::capableKeys().contains(key);
}

AIModel AIModel::fromJSON(const Json& json) {
  coding::requireObject(json);
  AIModel model;
  model.id = required<std::string>(json, "id");
  model.provider = required<ProviderID>(json, "provider");
  model.displayName = required<std::string>(json, "displayName");
  model.contextWindow = required<int64_t>(json, "contextWindow");
  model.maxOutputTokens = optional<int64_t>(json, "maxOutputTokens");
  model.capabilities = required<ModelCapabilities>(json, "capabilities");
  model.pricing = optional<ModelPricing>(json, "pricing");
  model.parameterSupport = required<ParameterSupport>(json, "parameterSupport");
  model.isLegacy = required<bool>(json, "isLegacy");
  model.isRecommended = required<bool>(json, "isRecommended");
  model.customBaseURL = optional<std::string>(json, "customBaseURL");
  return model;
}

Json AIModel::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "provider", provider);
  put(json, "displayName", displayName);
  put(json, "contextWindow", contextWindow);
  put(json, "maxOutputTokens", maxOutputTokens);
  put(json, "capabilities", capabilities);
  put(json, "pricing", pricing);
  put(json, "parameterSupport", parameterSupport);
  put(json, "isLegacy", isLegacy);
  put(json, "isRecommended", isRecommended);
  put(json, "customBaseURL", customBaseURL);
  return json;
}

TokenUsage operator+(const TokenUsage& a, const TokenUsage& b) {
  int64_t reasoning = a.reasoningTokens.value_or(0) + b.reasoningTokens.value_or(0);
  return {a.inputTokens + b.inputTokens, a.outputTokens + b.outputTokens,
          reasoning == 0 ? std::nullopt : std::optional<int64_t>(reasoning)};
}

TokenUsage TokenUsage::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<int64_t>(json, "inputTokens"), required<int64_t>(json, "outputTokens"),
          optional<int64_t>(json, "reasoningTokens")};
}

Json TokenUsage::toJSON() const {
  Json json = Json::object();
  put(json, "inputTokens", inputTokens);
  put(json, "outputTokens", outputTokens);
  put(json, "reasoningTokens", reasoningTokens);
  return json;
}

namespace AgentModelSupport {

namespace {

constexpr std::array<std::string_view, 80> kCapableKeys{
    // openai
    "openai|gpt-5.6-sol", "openai|gpt-5.6-terra", "openai|gpt-5.6-luna", "openai|gpt-5.5",
    "openai|gpt-5.4", "openai|gpt-5.4-mini", "openai|gpt-5.2", "openai|gpt-5.1", "openai|gpt-5",
    "openai|gpt-5-mini", "openai|o3", "openai|o4-mini",
    // anthropic
    "anthropic|claude-opus-5", "anthropic|claude-sonnet-5", "anthropic|claude-fable-5",
    "anthropic|claude-opus-4-8", "anthropic|claude-opus-4-7", "anthropic|claude-opus-4-6",
    "anthropic|claude-sonnet-4-6", "anthropic|claude-haiku-4-5-20251001",
    // xai
    "xai|grok-4.5", "xai|grok-4.3", "xai|grok-4.20", "xai|grok-4.20-non-reasoning",
    "xai|grok-code-fast-1",
    // mistral
    "mistral|mistral-medium-latest", "mistral|mistral-large-latest", "mistral|mistral-small-latest",
    // gemini
    "gemini|gemini-3.6-flash", "gemini|gemini-3.5-flash", "gemini|gemini-3.5-flash-lite",
    "gemini|gemini-3.1-pro-preview", "gemini|gemini-2.5-pro", "gemini|gemini-2.5-flash",
    "gemini|gemini-pro-latest", "gemini|gemini-flash-latest",
    // qwen
    "qwen|qwen3.7-max", "qwen|qwen3.7-plus", "qwen|qwen3.7-flash", "qwen|qwen3.6-plus",
    "qwen|qwen3.5-plus", "qwen|qwen3-coder-plus", "qwen|qwen3-coder-flash", "qwen|qwen3-coder-next",
    "qwen|qwen3-coder-480b-a35b-instruct", "qwen|qwen3.5-397b-a17b", "qwen|deepseek-v4-pro",
    "qwen|glm-5.2",
    // deepseek
    "deepseek|deepseek-v4-flash", "deepseek|deepseek-v4-pro",
    // kimi
    "kimi|kimi-k3", "kimi|kimi-k2.7-code", "kimi|kimi-k2.7-code-highspeed", "kimi|kimi-k2.6",
    "kimi|kimi-k2.5",
    // together
    "together|moonshotai/Kimi-K3", "together|moonshotai/Kimi-K2.7-Code",
    "together|deepseek-ai/DeepSeek-V4-Pro", "together|zai-org/GLM-5.2", "together|Qwen/Qwen3.7-Max",
    "together|openai/gpt-oss-120b", "together|nvidia/nemotron-3-ultra-550b-a55b",
    "together|MiniMaxAI/MiniMax-M3",
    // deepinfra
    "deepinfra|anthropic/claude-fable-5", "deepinfra|anthropic/claude-opus-5",
    "deepinfra|anthropic/claude-sonnet-5", "deepinfra|anthropic/claude-opus-4-8",
    "deepinfra|anthropic/claude-haiku-4-5", "deepinfra|google/gemini-3.1-pro",
    "deepinfra|google/gemini-3.5-flash", "deepinfra|deepseek-ai/DeepSeek-V4-Pro",
    "deepinfra|deepseek-ai/DeepSeek-V4-Flash", "deepinfra|moonshotai/Kimi-K2.7-Code",
    "deepinfra|zai-org/GLM-5.2", "deepinfra|Qwen/Qwen3.7-Max",
    "deepinfra|Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo", "deepinfra|openai/gpt-oss-120b",
    "deepinfra|MiniMaxAI/MiniMax-M3",
    // cerebras
    "cerebras|gpt-oss-120b", "cerebras|gemma-4-31b",
};

}  // namespace

const std::unordered_set<std::string>& capableKeys() {
  static const std::unordered_set<std::string> keys = [] {
    std::unordered_set<std::string> set(80);
    for (auto key : kCapableKeys) set.emplace(key);
    return set;
  }();
  return keys;
}

}  // namespace AgentModelSupport

}  // namespace velta
