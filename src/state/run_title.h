// The one-shot title request after a completed run: the request to send, and the rules that
// turn the model's reply into a title or into nothing. Plain functions, no Qt, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/ai_model.h"
#include "model/chat_request.h"

namespace velta {

// A non-streamed request for a 4-6 word title of the task whose first prompt is given (its first
// 600 characters), at most 20 tokens, no tools.
ChatRequest titleRequest(const AIModel& model, std::string_view firstPrompt);

// The reply trimmed of white space, then of quote marks, full stops and line feeds at both ends;
// nullopt when that leaves nothing, more than 80 characters or more than one line.
std::optional<std::string> cleanedTitle(std::string_view reply);

}  // namespace velta
