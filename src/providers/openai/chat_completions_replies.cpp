/*
 * Turns the JSON of chat-completions replies into the wire structs, and reads model lists and
 * error reports from the same kind of endpoint. WireChunk::decode goes through fromJSON, which
 * builds choices, usage, citations and search results from the small readers above it. Streamed
 * deltas and whole messages share readDelta, the one reader that tolerates undecodable fields;
 * elsewhere a DecodingError is left to travel up. decodeModelIDs and inStreamError stand apart and
 * report through an empty optional instead of throwing.
 */
#include "providers/openai/chat_completions_replies.h"

#include "model/json_coding.h"
#include "providers/wire_json.h"

namespace velta::openai {

namespace {

using coding::optional;
using wire::optionalList;
using wire::optionalRecord;

// The result of optionalRecord is nested: the outer optional tells whether "google" was read, the
// inner whether it held a signature. Only a missing outer one throws, so {"google": {}} yields an
// empty signature.
WireToolCallDelta::ExtraContent readExtraContent(const Json& json) {
  auto signature =
      optionalRecord(json, "google", [](const Json& g) { return optional<std::string>(g, "thought_signature"); });
  if (!signature) throw DecodingError("google", "missing required key");
  return {*signature};
}

// No field is required here: in a stream, later fragments of a call usually carry just the index
// and another piece of the arguments.
WireToolCallDelta readToolCallDelta(const Json& json) {
  coding::requireObject(json);
  WireToolCallDelta delta;
  delta.index = optional<int64_t>(json, "index");
  delta.id = optional<std::string>(json, "id");
  delta.function = optionalRecord(json, "function", [](const Json& f) {
    return WireToolCallDelta::FunctionFragment{optional<std::string>(f, "name"),
                                               optional<std::string>(f, "arguments")};
  });
  delta.extraContent = optionalRecord(json, "extra_content", readExtraContent);
  return delta;
}

struct ContentChunk {
  std::optional<std::string> type;
  std::string text;  // its "text", else its thinking parts' texts joined
};

ContentChunk readContentChunk(const Json& json) {
  coding::requireObject(json);
  ContentChunk chunk{optional<std::string>(json, "type"), {}};
  // Decoded before "text" is looked at, so a malformed part fails the chunk even when "text" would
  // have been used.
  auto parts = optionalList(json, "thinking", [](const Json& part) {
    coding::requireObject(part);
    return optional<std::string>(part, "text");
  });
  if (auto text = optional<std::string>(json, "text")) {
    chunk.text = std::move(*text);
  } else if (parts) {
    for (const auto& part : *parts) chunk.text += part.value_or("");
  }
  return chunk;
}

// The field read by `read`, or nullopt when it does not decode: one bad field of a delta never
// costs the others.
template <typename Read>
auto lenient(Read read) -> decltype(read()) {
  // Read must return an optional, since nullopt has to convert to its result type. Other exception
  // types pass through.
  try {
    return read();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

WireDelta readDelta(const Json& json) {
  WireDelta delta;
  delta.reasoning = lenient([&] { return optional<std::string>(json, "reasoning"); });
  delta.reasoningContent = lenient([&] { return optional<std::string>(json, "reasoning_content"); });
  delta.toolCalls = lenient([&] { return optionalList(json, "tool_calls", readToolCallDelta); });

  auto content = json.find("content");
  if (content != json.end() && content->is_string()) {
    delta.content = content->get<std::string>();
    return delta;
  }
  // Content that is not a string is tried as a list of typed chunks; if that fails, content stays
  // unset and the fields read above are kept.
  auto chunks = lenient([&] { return optionalList(json, "content", readContentChunk); });
  if (!chunks) return delta;
  std::string text;
  std::string thinking;
  // A chunk without a type counts as text: thinking "a", text "b" and untyped "c" give thinking
  // "a" and text "bc".
  for (const auto& chunk : *chunks) (chunk.type == "thinking" ? thinking : text) += chunk.text;
  // Set even when empty, so a list of only thinking chunks gives present but empty content.
  delta.content = std::move(text);
  // An explicit "reasoning_content", even an empty one, wins over thinking collected from the
  // chunks.
  if (!thinking.empty() && !delta.reasoningContent) delta.reasoningContent = std::move(thinking);
  return delta;
}

WireChoice readChoice(const Json& json) {
  coding::requireObject(json);
  return WireChoice{optionalRecord(json, "delta", readDelta), optionalRecord(json, "message", readDelta),
                    optional<std::string>(json, "text"), optional<std::string>(json, "finish_reason")};
}

WireUsage readUsage(const Json& json) {
  auto details = optionalRecord(json, "completion_tokens_details",
                                [](const Json& d) { return optional<int64_t>(d, "reasoning_tokens"); });
  // Flattens the nested optional, so missing details and details without a count both become
  // nullopt.
  return WireUsage{optional<int64_t>(json, "prompt_tokens"), optional<int64_t>(json, "completion_tokens"),
                   details ? *details : std::nullopt};
}

// All or nothing: one entry without an id throws and discards the ids gathered so far.
std::vector<std::string> readModelIDs(const Json& entries) {
  if (!entries.is_array()) throw DecodingError("", "expected an array");
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    coding::requireObject(entry);
    ids.push_back(coding::required<std::string>(entry, "id"));
  }
  return ids;
}

// A JSON value that is an error report: an object whose "error" is an object or a text.
bool carriesError(const Json& json) {
  if (!json.is_object()) return false;
  auto error = json.find("error");
  return error != json.end() && (error->is_object() || error->is_string());
}

}  // namespace

TokenUsage WireUsage::tokenUsage() const {
  // Missing prompt and completion counts become 0, while reasoning tokens stay optional, keeping
  // "not reported" distinct from zero.
  return TokenUsage{promptTokens.value_or(0), completionTokens.value_or(0), reasoningTokens};
}

WireChunk WireChunk::decode(std::string_view text) { return wire::decodeObjectOrThrow(text, fromJSON); }

WireChunk WireChunk::fromJSON(const Json& json) {
  coding::requireObject(json);
  WireChunk chunk;
  chunk.choices = optionalList(json, "choices", readChoice);
  chunk.usage = optionalRecord(json, "usage", readUsage);
  chunk.citations = optionalList(json, "citations", [](const Json& url) { return coding::decode<std::string>(url); });
  chunk.searchResults = optionalList(json, "search_results", [](const Json& result) {
    coding::requireObject(result);
    return WireSearchResult{optional<std::string>(result, "title"), optional<std::string>(result, "url")};
  });
  return chunk;
}

std::optional<std::vector<std::string>> decodeModelIDs(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value. An empty array still
  // succeeds, with an empty list rather than nullopt.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  // {"data": [...]} first, then a bare list of entries.
  const Json* entries = &json;
  if (json.is_object()) {
    auto data = json.find("data");
    if (data == json.end()) return std::nullopt;
    entries = &*data;
  }
  try {
    return readModelIDs(*entries);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

std::optional<ProviderError> inStreamError(const Json& payload, std::string_view data, ProviderID provider) {
  // Also accepts an error wrapped in an array, as in [{"error": {}}], but checks only the first
  // element; the empty test must precede front().
  bool isError = carriesError(payload) || (payload.is_array() && !payload.empty() && carriesError(payload.front()));
  if (!isError) return std::nullopt;
  // The error arrives inside a reply body, so 200 is passed as the status, along with the raw
  // text.
  return ProviderError::from(200, data, provider);
}

}  // namespace velta::openai
