#include "model/provider_id.h"

namespace velta {

namespace {

struct ProviderInfo {
  std::string_view displayName;
  std::string_view baseURL;  // empty: none
};

constexpr std::array<ProviderInfo, 13> kProviders{{
    {"OpenAI", "https://api.openai.com/v1"},
    {"Anthropic", "https://api.anthropic.com/v1"},
    {"xAI", "https://api.x.ai/v1"},
    {"Mistral", "https://api.mistral.ai/v1"},
    {"Google Gemini", "https://generativelanguage.googleapis.com/v1beta/openai"},
    {"Alibaba Qwen", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1"},
    {"DeepSeek", "https://api.deepseek.com"},
    {"Kimi", "https://api.moonshot.ai/v1"},
    {"Perplexity", "https://api.perplexity.ai"},
    {"Together AI", "https://api.together.xyz/v1"},
    {"DeepInfra", "https://api.deepinfra.com/v1/openai"},
    {"Cerebras", "https://api.cerebras.ai/v1"},
    {"Custom", ""},
}};

}  // namespace

std::string_view providerDisplayName(ProviderID id) { return kProviders[size_t(id)].displayName; }

std::optional<std::string> providerDefaultBaseURL(ProviderID id) {
  auto url = kProviders[size_t(id)].baseURL;
  if (url.empty()) return std::nullopt;
  return std::string(url);
}

const std::array<ProviderID, 13>& allProviders() {
  static constexpr auto all = enumCases<ProviderID>();
  return all;
}

std::vector<ProviderID> builtInProviders() {
  std::vector<ProviderID> out;
  for (ProviderID id : allProviders()) {
    if (id != ProviderID::custom) out.push_back(id);
  }
  return out;
}

const std::vector<std::string_view>& apiKeyEnvironmentVariables(ProviderID id) {
  static const std::array<std::vector<std::string_view>, 13> names{{
      {"OPENAI_API_KEY"},
      {"ANTHROPIC_API_KEY"},
      {"XAI_API_KEY"},
      {"MISTRAL_API_KEY"},
      {"GEMINI_API_KEY", "GOOGLE_API_KEY"},
      {"QWEN_API_KEY", "DASHSCOPE_API_KEY"},
      {"DEEPSEEK_API_KEY"},
      {"KIMI_API_KEY", "MOONSHOT_API_KEY"},
      {"PERPLEXITY_API_KEY"},
      {"TOGETHER_API_KEY"},
      {"DEEPINFRA_API_KEY"},
      {"CEREBRAS_API_KEY"},
      {"VELTA_CUSTOM_API_KEY"},
  }};
  return names[size_t(id)];
}

const std::vector<std::string_view>& allAPIKeyEnvironmentVariables() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> out;
    for (ProviderID id : allProviders()) {
      const auto& names = apiKeyEnvironmentVariables(id);
      out.insert(out.end(), names.begin(), names.end());
    }
    return out;
  }();
  return all;
}

}  // namespace velta
