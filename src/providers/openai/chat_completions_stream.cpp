#include "providers/openai/chat_completions_stream.h"

#include "providers/openai/chat_completions_replies.h"
#include "providers/openai/citations.h"

namespace velta::openai {

namespace {

void choiceEvents(const WireChoice& choice, ToolCallAccumulator& accumulator, std::vector<ChatEvent>& out) {
  const WireDelta* delta = choice.delta ? &*choice.delta : nullptr;
  if (delta) {
    const auto& reasoning = delta->reasoningContent ? delta->reasoningContent : delta->reasoning;
    if (reasoning && !reasoning->empty()) out.push_back(ChatEvent::reasoningDelta(*reasoning));
  }
  const auto& text = delta && delta->content ? delta->content : choice.text;
  if (text && !text->empty()) out.push_back(ChatEvent::textDelta(*text));
  if (delta && delta->toolCalls && !delta->toolCalls->empty()) {
    for (auto& event : accumulator.consume(*delta->toolCalls)) out.push_back(std::move(event));
  }
}

}  // namespace

StreamState::Step StreamState::handle(const SSEEvent& event, std::vector<ChatEvent>& out) {
  if (event.data == "[DONE]") return Step::done;
  Json payload = Json::parse(event.data, nullptr, false);
  if (payload.is_discarded()) return Step::more;
  if (auto error = inStreamError(payload, event.data, provider_)) throw *error;

  WireChunk chunk;
  try {
    chunk = WireChunk::fromJSON(payload);
  } catch (const DecodingError&) {
    return Step::more;
  }
  if (chunk.choices && !chunk.choices->empty()) {
    const WireChoice& choice = chunk.choices->front();
    choiceEvents(choice, accumulator_, out);
    if (choice.finishReason) finishReason_ = choice.finishReason;
  }
  if (!citationsSent_) {
    auto list = citations(chunk);
    if (list && !list->empty()) {
      out.push_back(ChatEvent::citations(std::move(*list)));
      citationsSent_ = true;
    }
  }
  if (chunk.usage) out.push_back(ChatEvent::usage(chunk.usage->tokenUsage()));
  return Step::more;
}

void StreamState::finish(std::vector<ChatEvent>& out) const {
  auto calls = accumulator_.finalized();
  bool hasToolCalls = !calls.empty();
  if (hasToolCalls) out.push_back(ChatEvent::toolCalls(std::move(calls)));
  out.push_back(ChatEvent::finished(finishReason_, StopReason::normalize(finishReason_, hasToolCalls)));
}

}  // namespace velta::openai
