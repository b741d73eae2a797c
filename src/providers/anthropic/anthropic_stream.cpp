#include "providers/anthropic/anthropic_stream.h"

#include <limits>

#include "model/provider_error.h"
#include "providers/client_support.h"
#include "providers/anthropic/anthropic_replies.h"

namespace velta::anthropic {

void StreamState::handle(const SSEEvent& event, std::vector<ChatEvent>& out) {
  auto payload = StreamEvent::decode(event.data);
  if (!payload) return;
  // The SSE name wins over the payload's own type, even when it is empty.
  const std::string type = event.event ? *event.event : payload->type.value_or("");

  if (type == "message_start") {
    if (payload->message && payload->message->usage) {
      inputTokens_ = payload->message->usage->inputTokens.value_or(0);
    }
  } else if (type == "content_block_start") {
    const auto& block = payload->contentBlock;
    if (!block || block->type != "tool_use") return;
    int64_t index = 0;
    if (payload->index) {
      index = *payload->index;
    } else if (!toolUses_.empty()) {
      int64_t largest = toolUses_.rbegin()->first;
      if (largest == std::numeric_limits<int64_t>::max()) return;  // no next index exists
      index = largest + 1;
    }
    std::string id = block->id ? *block->id : fallbackToolCallID("toolu_", index);
    std::string name = block->name.value_or("");
    toolUses_[index] = PartialToolUse{id, name, ""};
    out.push_back(ChatEvent::toolCallStarted(index, std::move(id), std::move(name)));
  } else if (type == "content_block_delta") {
    if (!payload->delta) return;
    const auto& delta = *payload->delta;
    if (delta.text && !delta.text->empty()) out.push_back(ChatEvent::textDelta(*delta.text));
    if (delta.thinking && !delta.thinking->empty()) out.push_back(ChatEvent::reasoningDelta(*delta.thinking));
    if (delta.partialJSON && !delta.partialJSON->empty() && payload->index) {
      auto entry = toolUses_.find(*payload->index);
      if (entry != toolUses_.end()) {
        entry->second.inputJSON += *delta.partialJSON;
        out.push_back(ChatEvent::toolCallArgumentsDelta(*payload->index, *delta.partialJSON));
      }
    }
  } else if (type == "message_delta") {
    if (payload->usage && payload->usage->outputTokens) outputTokens_ = *payload->usage->outputTokens;
    if (payload->delta && payload->delta->stopReason) stopReason_ = payload->delta->stopReason;
  } else if (type == "error") {
    std::optional<std::string> message;
    if (payload->error) message = payload->error->message;
    throw ProviderError::serverError(provider_, 200, message);
  }
  // "content_block_stop", "message_stop", "ping" and unknown types change nothing.
}

void StreamState::finish(std::vector<ChatEvent>& out) const {
  std::vector<ToolCall> calls;
  for (const auto& [index, use] : toolUses_) {
    calls.push_back(ToolCall{use.id, use.name, use.inputJSON.empty() ? "{}" : use.inputJSON, std::nullopt});
  }
  bool hasToolCalls = !calls.empty();
  if (hasToolCalls) out.push_back(ChatEvent::toolCalls(std::move(calls)));
  out.push_back(ChatEvent::usage(TokenUsage{inputTokens_, outputTokens_, std::nullopt}));
  out.push_back(ChatEvent::finished(stopReason_, StopReason::normalize(stopReason_, hasToolCalls)));
}

}  // namespace velta::anthropic
