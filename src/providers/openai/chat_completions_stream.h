// The reading of one streamed chat-completions turn: server-sent events in, chat events out.
//
// Each event's data is one chunk; its name is ignored. Of the first choice come the reasoning,
// text and tool-call events, and the latest finish reason is kept; the first chunk with usable
// citations gives the turn's one citations event; every usage gives a usage event. Data that is
// not a decodable chunk is skipped. "[DONE]" ends the turn; finish() then gives the tool calls
// ordered by index (when there are any) and the finish with the normalised stop reason. An
// error object sent in place of a chunk throws serverError (status 200, the vendor's message),
// and nothing may follow it.
//
// Thread rule: a plain value owned by the one stream that feeds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/chat_request.h"
#include "model/provider_id.h"
#include "providers/openai/tool_call_accumulator.h"
#include "providers/sse_parser.h"

namespace velta::openai {

class StreamState {
 public:
  enum class Step { more, done };

  explicit StreamState(ProviderID provider) : provider_(provider) {}

  // Appends the chat events that `event` yields to `out`; `done` for "[DONE]", after which no
  // further event is to be read. Throws ProviderError for an in-stream error.
  Step handle(const SSEEvent& event, std::vector<ChatEvent>& out);

  // The end of a turn, reached by "[DONE]" or by the events ending normally without it.
  void finish(std::vector<ChatEvent>& out) const;

 private:
  ProviderID provider_;
  ToolCallAccumulator accumulator_;
  bool citationsSent_ = false;
  std::optional<std::string> finishReason_;
};

}  // namespace velta::openai
