#include "providers/provider_clients.h"

#include "providers/anthropic/anthropic_client.h"
#include "providers/openai/openai_compatible_client.h"

namespace velta {

std::unique_ptr<ProviderClient> makeProviderClient(ProviderID provider, std::optional<std::string> baseURLOverride) {
  if (provider == ProviderID::anthropic) return std::make_unique<AnthropicClient>();
  return std::make_unique<OpenAICompatibleClient>(provider, std::move(baseURLOverride));
}

}  // namespace velta
