#include "state/key_test_client.h"

#include "providers/anthropic/anthropic_client.h"
#include "providers/openai/openai_compatible_client.h"

namespace velta {

std::shared_ptr<const ProviderClient> standardKeyTestClient(ProviderID provider) {
  if (provider == ProviderID::anthropic) return std::make_shared<AnthropicClient>();
  return std::make_shared<OpenAICompatibleClient>(provider);
}

}  // namespace velta
