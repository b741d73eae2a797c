// The request body of Anthropic's Messages API, written from a ChatRequest. Keys go out in the
// API's own fixed order (never sorted), compact, with absent fields left out (never null).
// Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "model/chat_request.h"
#include "model/message.h"

namespace velta::anthropic {

// The default "max_tokens" when the request's parameters set none.
inline constexpr int64_t kDefaultMaxTokens = 8192;
// The thinking budget sent when thinking is switched on.
inline constexpr int64_t kThinkingBudgetTokens = 8000;

// The whole body. Every message but the system ones becomes one wire message, in order; the
// stream flag is written only when set.
nlohmann::ordered_json wireRequest(const ChatRequest& request);

// wireRequest() as UTF-8 text; invalid UTF-8 in any text is sent as U+FFFD.
std::string buildBody(const ChatRequest& request);

// One conversation turn: tool results as a user turn of result blocks; an assistant's tool calls
// as an optional text block and tool-use blocks; otherwise the images (user turns with vision
// only) and one text block (" " when empty). Text-file attachments are appended to the text as
// fenced blocks.
nlohmann::ordered_json wireMessage(const Message& message, bool vision);

}  // namespace velta::anthropic
