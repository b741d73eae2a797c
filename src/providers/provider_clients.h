// The client that speaks a provider's protocol: Anthropic's own for anthropic, the
// OpenAI-compatible one for every other provider, at its default endpoint unless
// `baseURLOverride` names another. Safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "model/provider_client.h"

namespace velta {

std::unique_ptr<ProviderClient> makeProviderClient(ProviderID provider,
                                                   std::optional<std::string> baseURLOverride = std::nullopt);

}  // namespace velta
