// The assistant Message of a one-shot chat-completions call: read from a whole response, or
// gathered from a streamed turn for models that answer only through a stream. Both carry the
// request's model id, the provider, the usage when given and the cost estimated from it.
// Plain functions and values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/chat_request.h"
#include "model/message.h"
#include "providers/openai/chat_completions_replies.h"

namespace velta::openai {

// The message of the response's first choice ("message", else "delta"). Throws invalidResponse
// "response contained no message" when there is no choice or it has neither.
Message messageFromResponse(const WireChunk& response, const ChatRequest& request, ProviderID provider);

// Gathers the events of one streamed turn: texts and reasoning joined, the last citations,
// tool calls and usage kept; progress and finish events ignored.
class StreamedReply {
 public:
  void add(ChatEvent&& event);
  Message message(const ChatRequest& request, ProviderID provider) const;

 private:
  std::string text_;
  std::string reasoning_;
  std::vector<Citation> citations_;
  std::optional<std::vector<ToolCall>> toolCalls_;
  std::optional<TokenUsage> usage_;
};

}  // namespace velta::openai
