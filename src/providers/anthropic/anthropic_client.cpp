#include "providers/anthropic/anthropic_client.h"

#include <chrono>

#include "model/provider_error.h"
#include "providers/client_support.h"
#include "providers/wire_json.h"
#include "providers/anthropic/anthropic_replies.h"
#include "providers/anthropic/anthropic_request.h"
#include "providers/anthropic/anthropic_stream.h"

namespace velta {

namespace {

// The text of a tool call's input, compact; "{}" when it cannot be written.
std::string inputText(const std::optional<JSONValue>& input) {
  try {
    return (input ? *input : JSONValue::emptyObject()).toJSON().dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

Message messageFrom(const anthropic::WireResponse& response, const ChatRequest& request, ProviderID provider) {
  Message message(Message::Role::assistant, "");
  std::string reasoning;
  std::vector<ToolCall> calls;
  const auto& blocks = response.content ? *response.content : std::vector<anthropic::WireResponse::Block>{};
  for (size_t position = 0; position < blocks.size(); ++position) {
    const auto& block = blocks[position];
    if (block.type == "text" && block.text) message.text += *block.text;
    if (block.type == "thinking" && block.thinking) reasoning += *block.thinking;
    if (block.type == "tool_use") {
      std::string id = block.id ? *block.id : fallbackToolCallID("toolu_", int64_t(position));
      calls.push_back(ToolCall{std::move(id), block.name.value_or(""), inputText(block.input), std::nullopt});
    }
  }
  if (!reasoning.empty()) message.reasoning = std::move(reasoning);
  if (!calls.empty()) message.toolCalls = std::move(calls);
  message.modelID = request.model.id;
  message.provider = provider;
  if (response.usage) {
    TokenUsage usage{response.usage->inputTokens.value_or(0), response.usage->outputTokens.value_or(0), std::nullopt};
    message.usage = usage;
    message.estimatedCost = estimatedCost(usage, request.model.pricing);
  }
  return message;
}

}  // namespace

AnthropicClient::AnthropicClient(ProviderID providerID, std::optional<std::string> baseURL,
                                 const StreamingService& service)
    : providerID_(providerID), baseURL_(std::move(baseURL)), service_(&service) {}

HttpRequest AnthropicClient::makeRequest(std::string_view path, std::string method, const std::string& apiKey) const {
  auto base = baseURL_ ? baseURL_ : providerDefaultBaseURL(providerID_);
  if (!base) throw ProviderError::invalidResponse(providerID_, "no base URL");
  HttpRequest request;
  request.url = endpointURL(*base, path);
  request.headers = {{"x-api-key", apiKey}, {"anthropic-version", std::string(kAPIVersion)}};
  if (method == "POST") request.headers.push_back({"Content-Type", "application/json"});
  request.method = std::move(method);
  request.timeout = kProviderRequestTimeout;
  return request;
}

ChatStream AnthropicClient::streamChat(const ChatRequest& request, const std::string& apiKey) const {
  return ChatStream::start([client = *this, request, apiKey](std::stop_token stop, Channel<ChatEvent>& events) {
    withKeyRedacted(apiKey, [&] { client.runTurn(request, apiKey, stop, events); });
  });
}

void AnthropicClient::runTurn(const ChatRequest& request, const std::string& apiKey, std::stop_token stop,
                              Channel<ChatEvent>& events) const {
  HttpRequest http = makeRequest("messages", "POST", apiKey);
  ChatRequest streamed = request;
  streamed.stream = true;
  http.body = anthropic::buildBody(streamed);

  anthropic::StreamState state(providerID_);
  std::vector<ChatEvent> out;
  service_->sseEvents(http, providerID_, stop, [&](SSEEvent&& event) {
    state.handle(event, out);
    for (auto& chatEvent : out) events.push(std::move(chatEvent));
    out.clear();
  });
  // A stopped turn is not complete: it ends without the closing events.
  if (stop.stop_requested()) return;
  state.finish(out);
  for (auto& chatEvent : out) events.push(std::move(chatEvent));
}

Message AnthropicClient::complete(const ChatRequest& request, const std::string& apiKey, std::stop_token stop) const {
  return withKeyRedacted(apiKey, [&] { return completeTurn(request, apiKey, stop); });
}

Message AnthropicClient::completeTurn(const ChatRequest& request, const std::string& apiKey,
                                      std::stop_token stop) const {
  HttpRequest http = makeRequest("messages", "POST", apiKey);
  ChatRequest oneShot = request;
  oneShot.stream = false;
  http.body = anthropic::buildBody(oneShot);
  std::string body = service_->postJSON(http, providerID_, stop);
  auto response = anthropic::WireResponse::decode(body);
  if (!response) throw ProviderError::invalidResponse(providerID_, "undecodable messages response");
  return messageFrom(*response, request, providerID_);
}

std::vector<std::string> AnthropicClient::listModelIDs(const std::string& apiKey, std::stop_token stop) const {
  std::string body = withKeyRedacted(apiKey, [&] {
    HttpRequest http = makeRequest("models", "GET", apiKey);
    http.url += "?limit=100";
    return service_->postJSON(http, providerID_, stop);
  });
  auto list = anthropic::WireModelList::decode(body);
  if (!list) throw ProviderError::invalidResponse(providerID_, "unrecognized /models response shape");
  return std::move(list->ids);
}

}  // namespace velta
