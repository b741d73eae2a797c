// ProviderID: the thirteen model vendors, in their fixed order. The raw value is the case name;
// it keys the vault, the agent-capable list and every stored record that names a provider.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"

namespace velta {

enum class ProviderID {
  openai,
  anthropic,
  xai,
  mistral,
  gemini,
  qwen,
  deepseek,
  kimi,
  perplexity,
  together,
  deepinfra,
  cerebras,
  custom,
};

template <>
struct EnumNames<ProviderID> {
  static constexpr std::array<std::string_view, 13> names{
      "openai", "anthropic", "xai",      "mistral",   "gemini",   "qwen",  "deepseek",
      "kimi",   "perplexity", "together", "deepinfra", "cerebras", "custom"};
};

inline std::string_view providerRawValue(ProviderID id) { return enumName(id); }

// Exact, case-sensitive; "OpenAI", " openai" and "" are nullopt.
inline std::optional<ProviderID> providerFromRawValue(std::string_view text) { return enumFromName<ProviderID>(text); }

std::string_view providerDisplayName(ProviderID id);

// The vendor's API root (https, no trailing slash); nullopt for custom.
std::optional<std::string> providerDefaultBaseURL(ProviderID id);

// All thirteen, in declaration order.
const std::array<ProviderID, 13>& allProviders();

// All but custom, in declaration order; built anew on each call.
std::vector<ProviderID> builtInProviders();

// The environment variables that may hold the provider's API key, in lookup order.
const std::vector<std::string_view>& apiKeyEnvironmentVariables(ProviderID id);

// Every provider's key variables, in provider order: the names kept out of child processes.
const std::vector<std::string_view>& allAPIKeyEnvironmentVariables();

}  // namespace velta
