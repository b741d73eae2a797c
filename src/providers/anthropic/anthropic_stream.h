// The reading of one streamed Anthropic reply: server-sent events in, chat events out.
//
// Deltas come out as they arrive (text, thinking, tool-call starts and argument fragments);
// finish() then gives the tool calls ordered by index (when there are any), the usage and the
// finish with the normalised stop reason. An event whose data is not a decodable payload is
// skipped; an "error" event throws serverError (status 200) and nothing may follow it.
//
// Thread rule: a plain value owned by the one stream that feeds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/chat_request.h"
#include "model/provider_id.h"
#include "providers/sse_parser.h"

namespace velta::anthropic {

// One tool-use block while its reply streams.
struct PartialToolUse {
  std::string id;
  std::string name;
  std::string inputJSON;  // the argument fragments so far, joined
};

class StreamState {
 public:
  explicit StreamState(ProviderID provider) : provider_(provider) {}

  // Appends the chat events that `event` yields to `out`. Throws ProviderError for "error".
  void handle(const SSEEvent& event, std::vector<ChatEvent>& out);

  // The end of a stream that ended normally.
  void finish(std::vector<ChatEvent>& out) const;

 private:
  ProviderID provider_;
  std::map<int64_t, PartialToolUse> toolUses_;  // by block index
  int64_t inputTokens_ = 0;
  int64_t outputTokens_ = 0;
  std::optional<std::string> stopReason_;
};

}  // namespace velta::anthropic
