// The reply records of the chat-completions API: one streamed chunk or a whole one-shot response
// (the same record), and the model list.
//
// Read leniently: unlisted keys are ignored and a missing or null key leaves a field absent. A
// listed key holding another JSON type fails the whole chunk (DecodingError), except inside a
// message or delta, where only that field is dropped: "content" may be a string or a list of
// typed chunks (thinking chunks count as reasoning), and reasoning comes under "reasoning" or
// "reasoning_content". Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ai_model.h"
#include "model/json_coding.h"
#include "model/provider_error.h"
#include "model/provider_id.h"

namespace velta::openai {

struct WireToolCallDelta {
  struct FunctionFragment {
    std::optional<std::string> name;       // a fragment of the tool name
    std::optional<std::string> arguments;  // a fragment of the arguments' JSON text
  };
  // "extra_content": {"google": {"thought_signature": ...}}; "google" is required.
  struct ExtraContent {
    std::optional<std::string> thoughtSignature;
  };

  std::optional<int64_t> index;
  std::optional<std::string> id;
  std::optional<FunctionFragment> function;
  std::optional<ExtraContent> extraContent;  // "extra_content"
};

struct WireDelta {
  std::optional<std::string> content;
  std::optional<std::string> reasoningContent;  // "reasoning_content"
  std::optional<std::string> reasoning;
  std::optional<std::vector<WireToolCallDelta>> toolCalls;  // "tool_calls"
};

struct WireChoice {
  std::optional<WireDelta> delta;    // the streamed increment
  std::optional<WireDelta> message;  // the whole message of a one-shot response
  std::optional<std::string> text;
  std::optional<std::string> finishReason;  // "finish_reason"
};

struct WireUsage {
  std::optional<int64_t> promptTokens;      // "prompt_tokens"
  std::optional<int64_t> completionTokens;  // "completion_tokens"
  std::optional<int64_t> reasoningTokens;   // "completion_tokens_details"."reasoning_tokens"

  // Missing counts are 0; the reasoning count stays absent when not given.
  TokenUsage tokenUsage() const;
};

struct WireSearchResult {
  std::optional<std::string> title;
  std::optional<std::string> url;
};

struct WireChunk {
  std::optional<std::vector<WireChoice>> choices;
  std::optional<WireUsage> usage;
  std::optional<std::vector<std::string>> citations;          // URLs
  std::optional<std::vector<WireSearchResult>> searchResults;  // "search_results"

  // Throws DecodingError (its what() names the key) for text that is not a JSON object or a
  // chunk that does not fit.
  static WireChunk decode(std::string_view text);
  static WireChunk fromJSON(const Json& json);
};

// The ids of a model-list body: {"data": [{"id": ...}, ...]}, else a bare list of entries.
// nullopt when the body is neither.
std::optional<std::vector<std::string>> decodeModelIDs(std::string_view text);

// The failure a vendor reports inside a successful stream: `payload` (the parsed `data`) is an
// object whose "error" is an object or a text, or a list whose first element is such an object.
// It becomes serverError with status 200 and the vendor's message; nullopt for any other data.
std::optional<ProviderError> inStreamError(const Json& payload, std::string_view data, ProviderID provider);

}  // namespace velta::openai
