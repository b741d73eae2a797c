// OpenAICompatibleClient: the ProviderClient for every provider but Anthropic (OpenAI, xAI,
// Google Gemini, Mistral, Qwen, DeepSeek, Kimi, Perplexity, Together, DeepInfra, Cerebras and
// custom endpoints), over the chat-completions API. Streams chat turns with tool calls,
// completes one-shot requests (through a stream for models that require one) and lists model
// ids with any "models/" prefix removed.
//
// Requests go to the base URL (a non-empty `baseURLOverride`, else the provider's own) + "/chat/completions"
// or "/models", carrying "Authorization: Bearer <key>" with the key as given. The key is never
// logged or put into an error text.
//
// Thread rule: an immutable value; any number of calls may run at once. streamChat() returns at
// once and runs the turn on the stream's own thread; complete() and listModelIDs() run on the
// caller's thread. Every failure is a ProviderError: invalidResponse "no base URL configured"
// when there is none, networkError for a body that cannot be written, the HTTP service's errors,
// serverError (status 200) for an error object inside a stream, and invalidResponse for a reply
// that does not decode ("decode failed: ..."), holds no message ("response contained no
// message") or is no model list ("unrecognized /models response shape").
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "model/provider_client.h"
#include "platform/http.h"
#include "providers/streaming_service.h"

namespace velta {

class OpenAICompatibleClient final : public ProviderClient {
 public:
  explicit OpenAICompatibleClient(ProviderID providerID, std::optional<std::string> baseURLOverride = std::nullopt,
                                  const StreamingService& service = StreamingService::shared());

  ProviderID providerID() const override { return providerID_; }
  ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const override;
  Message complete(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const override;
  std::vector<std::string> listModelIDs(const std::string& apiKey, std::stop_token stop) const override;

 private:
  // The request for `component` under the base URL. Throws invalidResponse when there is none.
  HttpRequest makeRequest(std::string_view component, std::string method, const std::string& apiKey) const;
  // A chat request whose body streams or not as `stream` says, whatever `request` says.
  HttpRequest chatRequest(const ChatRequest& request, bool stream, const std::string& apiKey) const;

  // One streamed turn on the calling thread, each chat event handed to `emit` as it comes.
  // Returns false when `stop` ended it before its end (no closing events then).
  bool runTurn(const ChatRequest& request, const std::string& apiKey, std::stop_token stop,
               const std::function<void(ChatEvent&&)>& emit) const;

  // complete() for models that answer only through a stream.
  Message completeViaStream(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const;
  // complete() before its errors have the key redacted.
  Message completeTurn(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const;

  ProviderID providerID_;
  std::optional<std::string> baseURLOverride_;
  const StreamingService* service_;
};

}  // namespace velta
