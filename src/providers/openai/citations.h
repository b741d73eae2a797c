// The web sources of a chat-completions reply: the chunk's "citations" URLs, numbered by their
// position from 1 and titled by the search result at the same position. An entry that is not an
// absolute URL is skipped and leaves a gap in the numbers. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/message.h"
#include "providers/openai/chat_completions_replies.h"

namespace velta::openai {

// nullopt when the chunk has no "citations" list or an empty one (whatever its search results);
// otherwise the citations made, possibly none.
std::optional<std::vector<Citation>> citations(const WireChunk& chunk);

// A scheme, ":" and something after it, with no white space or control characters.
bool isAbsoluteURL(std::string_view text);

}  // namespace velta::openai
