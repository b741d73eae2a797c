// The provider client a key test uses: the Anthropic client for anthropic, otherwise the
// OpenAI-compatible client at the provider's default endpoint. Safe from any thread.
#pragma once

#include <memory>

#include "model/provider_client.h"

namespace velta {

std::shared_ptr<const ProviderClient> standardKeyTestClient(ProviderID provider);

}  // namespace velta
