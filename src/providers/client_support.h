// Pieces both provider clients build their calls from: the endpoint under a base URL, the
// per-request time limit, the text of a message with its attached files, the id of a tool call
// that came without one, and the estimated cost of a reply.
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/ai_model.h"
#include "model/message.h"
#include "model/provider_error.h"

namespace velta {

// Every provider request carries this limit on a wait for data, besides the transport's own.
inline constexpr std::chrono::seconds kProviderRequestTimeout{60};

// `base` with one path component appended ("https://h/v1" + "models" -> "https://h/v1/models");
// a trailing slash of the base is not doubled, and a query or fragment stays at the end.
std::string endpointURL(std::string_view base, std::string_view component);

// The message's text followed by each text-file attachment, in order, as a fenced block named
// after the file: "\n\n```<name>\n<content>\n```". A file that is not valid UTF-8 gives an empty
// block.
std::string textWithAttachedFiles(const Message& message);

// "<prefix><index>_<8 upper-case hex digits>", fresh on every call.
std::string fallbackToolCallID(std::string_view prefix, int64_t index);

// (input × input price + output × output price) / 1,000,000; nullopt without pricing.
std::optional<double> estimatedCost(const TokenUsage& usage, const std::optional<ModelPricing>& pricing);

// Runs `call` and lets every ProviderError out only with the request's key redacted from it: a
// vendor may quote the key it was sent in any error, in any status or in the stream.
template <typename Call>
decltype(auto) withKeyRedacted(std::string_view apiKey, Call&& call) {
  try {
    return call();
  } catch (const ProviderError& error) {
    throw error.redacting(apiKey);
  }
}

}  // namespace velta
