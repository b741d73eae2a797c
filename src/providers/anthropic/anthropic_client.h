// AnthropicClient: the ProviderClient for Anthropic's Messages API. Streams chat turns with
// tool calls, completes one-shot requests and lists model ids.
//
// Requests go to the base URL (the provider's own, unless one is given) + "/messages" or
// "/models", carrying "x-api-key" (the key as given) and "anthropic-version". The key is never
// logged or put into an error text.
//
// Thread rule: an immutable value; any number of calls may run at once. streamChat() returns at
// once and runs the turn on the stream's own thread; complete() and listModelIDs() run on the
// caller's thread. Every failure is a ProviderError: invalidResponse "no base URL" when there is
// none, the HTTP service's errors, serverError (status 200) for an "error" event of the stream,
// invalidResponse for a reply body that does not decode.
#pragma once

#include <optional>
#include <string>

#include "model/provider_client.h"
#include "platform/http.h"
#include "providers/streaming_service.h"

namespace velta {

class AnthropicClient final : public ProviderClient {
 public:
  static constexpr std::string_view kAPIVersion = "2023-06-01";

  explicit AnthropicClient(ProviderID providerID = ProviderID::anthropic,
                           std::optional<std::string> baseURL = std::nullopt,
                           const StreamingService& service = StreamingService::shared());

  ProviderID providerID() const override { return providerID_; }
  ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const override;
  Message complete(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const override;
  std::vector<std::string> listModelIDs(const std::string& apiKey, std::stop_token stop) const override;

 private:
  // The request for `path` under the base URL. Throws invalidResponse "no base URL".
  HttpRequest makeRequest(std::string_view path, std::string method, const std::string& apiKey) const;
  // The calls themselves; the public ones let their errors out only with the key redacted.
  void runTurn(const ChatRequest& request, const std::string& apiKey, std::stop_token stop,
               Channel<ChatEvent>& events) const;
  Message completeTurn(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const;

  ProviderID providerID_;
  std::optional<std::string> baseURL_;
  const StreamingService* service_;
};

}  // namespace velta
