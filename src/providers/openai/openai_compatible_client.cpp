#include "providers/openai/openai_compatible_client.h"

#include "model/provider_error.h"
#include "providers/client_support.h"
#include "providers/openai/chat_completions_replies.h"
#include "providers/openai/chat_completions_request.h"
#include "providers/openai/chat_completions_stream.h"
#include "providers/openai/reply_message.h"

namespace velta {

namespace {

// Thrown from the event callback at "[DONE]" to stop reading the body.
struct EndOfTurn {};

}  // namespace

OpenAICompatibleClient::OpenAICompatibleClient(ProviderID providerID, std::optional<std::string> baseURLOverride,
                                               const StreamingService& service)
    : providerID_(providerID), baseURLOverride_(std::move(baseURLOverride)), service_(&service) {}

HttpRequest OpenAICompatibleClient::makeRequest(std::string_view component, std::string method,
                                                const std::string& apiKey) const {
  // An empty override names no endpoint, so the provider's own applies.
  auto base = baseURLOverride_ && !baseURLOverride_->empty() ? baseURLOverride_ : providerDefaultBaseURL(providerID_);
  if (!base) throw ProviderError::invalidResponse(providerID_, "no base URL configured");
  HttpRequest request;
  request.url = endpointURL(*base, component);
  request.method = std::move(method);
  request.headers = {{"Authorization", "Bearer " + apiKey}};
  request.timeout = kProviderRequestTimeout;
  return request;
}

HttpRequest OpenAICompatibleClient::chatRequest(const ChatRequest& request, bool stream,
                                                const std::string& apiKey) const {
  HttpRequest http = makeRequest("chat/completions", "POST", apiKey);
  http.headers.push_back({"Content-Type", "application/json"});
  ChatRequest sent = request;
  sent.stream = stream;
  try {
    http.body = openai::buildBody(sent, providerID_);
  } catch (const openai::BodyEncodingError& error) {
    throw ProviderError::networkError(error.what());
  }
  return http;
}

bool OpenAICompatibleClient::runTurn(const ChatRequest& request, const std::string& apiKey, std::stop_token stop,
                                     const std::function<void(ChatEvent&&)>& emit) const {
  HttpRequest http = chatRequest(request, true, apiKey);
  openai::StreamState state(providerID_);
  std::vector<ChatEvent> out;
  auto deliver = [&] {
    for (auto& event : out) emit(std::move(event));
    out.clear();
  };
  try {
    service_->sseEvents(http, providerID_, stop, [&](SSEEvent&& event) {
      auto step = state.handle(event, out);
      deliver();
      if (step == openai::StreamState::Step::done) throw EndOfTurn{};
    });
  } catch (const EndOfTurn&) {
    // the rest of the body is not read
  }
  if (stop.stop_requested()) return false;
  state.finish(out);
  deliver();
  return true;
}

ChatStream OpenAICompatibleClient::streamChat(const ChatRequest& request, const std::string& apiKey) const {
  return ChatStream::start([client = *this, request, apiKey](std::stop_token stop, Channel<ChatEvent>& events) {
    withKeyRedacted(apiKey, [&] {
      client.runTurn(request, apiKey, stop, [&](ChatEvent&& event) { events.push(std::move(event)); });
    });
  });
}

Message OpenAICompatibleClient::completeViaStream(const ChatRequest& request, const std::string& apiKey,
                                                  std::stop_token stop) const {
  openai::StreamedReply reply;
  if (!runTurn(request, apiKey, stop, [&](ChatEvent&& event) { reply.add(std::move(event)); })) {
    throw ProviderError::cancelled();
  }
  return reply.message(request, providerID_);
}

Message OpenAICompatibleClient::complete(const ChatRequest& request, const std::string& apiKey,
                                         std::stop_token stop) const {
  return withKeyRedacted(apiKey, [&] { return completeTurn(request, apiKey, stop); });
}

Message OpenAICompatibleClient::completeTurn(const ChatRequest& request, const std::string& apiKey,
                                             std::stop_token stop) const {
  if (request.model.parameterSupport.requiresStreaming) return completeViaStream(request, apiKey, stop);
  std::string body = service_->postJSON(chatRequest(request, false, apiKey), providerID_, stop);
  openai::WireChunk response;
  try {
    response = openai::WireChunk::decode(body);
  } catch (const DecodingError& error) {
    throw ProviderError::invalidResponse(providerID_, std::string("decode failed: ") + error.what());
  }
  return openai::messageFromResponse(response, request, providerID_);
}

std::vector<std::string> OpenAICompatibleClient::listModelIDs(const std::string& apiKey, std::stop_token stop) const {
  std::string body =
      withKeyRedacted(apiKey, [&] { return service_->postJSON(makeRequest("models", "GET", apiKey), providerID_, stop); });
  auto ids = openai::decodeModelIDs(body);
  if (!ids) throw ProviderError::invalidResponse(providerID_, "unrecognized /models response shape");
  for (auto& id : *ids) {
    if (id.starts_with("models/")) id.erase(0, 7);
  }
  return std::move(*ids);
}

}  // namespace velta
