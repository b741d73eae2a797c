// The request body of the chat-completions API, written from a ChatRequest for one provider.
// Keys go out compact in the record's fixed order (never sorted), absent fields left out (never
// null). Vendor differences: usage reporting in streams, the token-limit key, reasoning-effort
// values, Qwen's thinking switch, the reasoning that DeepSeek and Kimi want back with each
// earlier tool-call turn; images travel as data URLs, and a Gemini thought signature travels
// back with its tool call whatever the provider.
// Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/chat_request.h"
#include "model/message.h"
#include "model/provider_id.h"

namespace velta::openai {

// A sampling parameter the body would carry is not a finite number; what() names its key.
class BodyEncodingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The whole body. Only the system prompt reaches the vendor as a system message; parameters the
// model does not take, and tools offered to a model without tools, are dropped silently.
// Throws BodyEncodingError.
nlohmann::ordered_json wireRequest(const ChatRequest& request, ProviderID provider);

// wireRequest() as UTF-8 text; invalid UTF-8 in any text is sent as U+FFFD.
std::string buildBody(const ChatRequest& request, ProviderID provider);

// Whether the provider's thinking models reject a history whose assistant tool-call messages
// lack their "reasoning_content" (DeepSeek, Kimi).
bool returnsReasoningWithToolCalls(ProviderID provider);

// One conversation message: tool results as one "tool" message each; anything else as one
// "user" or "assistant" message with its text, attached files, tool calls and (user messages to
// a vision model) images. With `reasoningWithToolCalls`, an assistant message that has tool
// calls also carries its reasoning whole as "reasoning_content" (an empty text when it has none).
std::vector<nlohmann::ordered_json> wireMessages(const Message& message, bool vision, bool reasoningWithToolCalls);

}  // namespace velta::openai
