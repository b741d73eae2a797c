#include "model/provider_client.h"

#include <chrono>

#include "model/provider_error.h"

namespace velta {

double ProviderClient::testKey(const std::string& apiKey, const std::optional<AIModel>& fallbackModel,
                               std::stop_token stop, const Clock& clock) const {
  auto started = clock.steadyNow();
  if (providerID() != ProviderID::perplexity) {
    listModelIDs(apiKey, stop);
  } else {
    // Perplexity lists no models, so a tiny completion tests the key instead.
    if (!fallbackModel) throw ProviderError::noModelAvailable(providerID());
    ChatRequest request;
    request.model = *fallbackModel;
    request.messages.emplace_back(Message::Role::user, "Reply with exactly: OK");
    request.parameters.maxTokens = 16;
    request.stream = false;
    complete(request, apiKey, stop);
  }
  return std::chrono::duration<double>(clock.steadyNow() - started).count();
}

}  // namespace velta
