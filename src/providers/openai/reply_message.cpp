#include "providers/openai/reply_message.h"

#include "model/provider_error.h"
#include "providers/client_support.h"
#include "providers/openai/citations.h"

namespace velta::openai {

namespace {

Message assistantMessage(const ChatRequest& request, ProviderID provider, const std::optional<TokenUsage>& usage) {
  Message message(Message::Role::assistant, "");
  message.modelID = request.model.id;
  message.provider = provider;
  message.usage = usage;
  if (usage) message.estimatedCost = estimatedCost(*usage, request.model.pricing);
  return message;
}

ToolCall callFromResponse(const WireToolCallDelta& wire, size_t position) {
  const auto& function = wire.function;
  return ToolCall{
      wire.id ? *wire.id : fallbackToolCallID("call_", wire.index.value_or(int64_t(position))),
      function && function->name ? *function->name : "",
      function && function->arguments ? *function->arguments : "{}",
      wire.extraContent ? wire.extraContent->thoughtSignature : std::nullopt,
  };
}

}  // namespace

Message messageFromResponse(const WireChunk& response, const ChatRequest& request, ProviderID provider) {
  if (!response.choices || response.choices->empty()) {
    throw ProviderError::invalidResponse(provider, "response contained no message");
  }
  const WireChoice& choice = response.choices->front();
  const auto& record = choice.message ? choice.message : choice.delta;
  if (!record) throw ProviderError::invalidResponse(provider, "response contained no message");

  std::optional<TokenUsage> usage;
  if (response.usage) usage = response.usage->tokenUsage();
  Message message = assistantMessage(request, provider, usage);
  message.text = record->content ? *record->content : choice.text.value_or("");
  message.reasoning = record->reasoningContent ? record->reasoningContent : record->reasoning;
  if (record->toolCalls && !record->toolCalls->empty()) {
    message.toolCalls.emplace();
    for (size_t i = 0; i < record->toolCalls->size(); ++i) {
      message.toolCalls->push_back(callFromResponse((*record->toolCalls)[i], i));
    }
  }
  if (auto list = citations(response)) message.citations = std::move(*list);
  return message;
}

void StreamedReply::add(ChatEvent&& event) {
  if (const auto* text = event.as<ChatEvent::TextDelta>()) {
    text_ += text->text;
  } else if (const auto* reasoning = event.as<ChatEvent::ReasoningDelta>()) {
    reasoning_ += reasoning->text;
  } else if (auto* list = std::get_if<ChatEvent::Citations>(&event.payload)) {
    citations_ = std::move(list->citations);
  } else if (auto* calls = std::get_if<ChatEvent::ToolCalls>(&event.payload)) {
    toolCalls_ = std::move(calls->calls);
  } else if (const auto* usage = event.as<ChatEvent::Usage>()) {
    usage_ = usage->usage;
  }
}

Message StreamedReply::message(const ChatRequest& request, ProviderID provider) const {
  Message message = assistantMessage(request, provider, usage_);
  message.text = text_;
  if (!reasoning_.empty()) message.reasoning = reasoning_;
  message.citations = citations_;
  message.toolCalls = toolCalls_;
  return message;
}

}  // namespace velta::openai
