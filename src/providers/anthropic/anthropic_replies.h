// The reply records of Anthropic's Messages API: the payload of one streamed event, the body of
// a reply without streaming, and the model list. Read leniently: unlisted keys are ignored and a
// missing or null key leaves a field absent; a listed key holding another JSON type makes the
// whole record undecodable (nullopt). Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_value.h"

namespace velta::anthropic {

struct WireUsage {
  std::optional<int64_t> inputTokens;   // "input_tokens"
  std::optional<int64_t> outputTokens;  // "output_tokens"
};

struct StreamEvent {
  struct Delta {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
    std::optional<std::string> partialJSON;  // "partial_json"
    std::optional<std::string> stopReason;   // "stop_reason"
  };
  struct ContentBlock {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> name;
  };
  struct MessageStart {
    std::optional<WireUsage> usage;
  };
  struct WireError {
    std::optional<std::string> message;
  };

  std::optional<std::string> type;
  std::optional<int64_t> index;
  std::optional<Delta> delta;
  std::optional<WireUsage> usage;
  std::optional<MessageStart> message;
  std::optional<ContentBlock> contentBlock;  // "content_block"
  std::optional<WireError> error;

  static std::optional<StreamEvent> decode(std::string_view text);
};

struct WireResponse {
  struct Block {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<JSONValue> input;
  };

  std::optional<std::vector<Block>> content;
  std::optional<WireUsage> usage;
  std::optional<std::string> stopReason;  // "stop_reason"

  static std::optional<WireResponse> decode(std::string_view text);
};

struct WireModelList {
  std::vector<std::string> ids;  // "data"[]."id", both required

  static std::optional<WireModelList> decode(std::string_view text);
};

}  // namespace velta::anthropic
