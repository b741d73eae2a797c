// The row format of the built-in model table: one Row per model, column for column, with
// compile-time parsers for the letter and flag columns. Internal to model_catalog_data.cpp.
//
// The parsers are consteval so that a mistyped letter or flag fails the build instead of
// silently clearing a capability. "-" in a letter or flag column means none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/ai_model.h"

namespace velta::model_table {

struct Flags {
  bool agent = false;  // model key listed in AgentModelSupport::capableKeys()
  bool recommended = false;
  bool legacy = false;
};

// The provider is not a column: it is the list that holds the row.
struct Row {
  std::string_view id;
  std::string_view displayName;
  int64_t contextWindow = 0;
  std::optional<int64_t> maxOutputTokens;
  std::optional<ModelPricing> pricing;
  ModelCapabilities capabilities;
  ParameterSupport parameterSupport;
  Flags flags;
};

// An absent output limit or price.
inline constexpr std::nullopt_t none = std::nullopt;

// US dollars per million input / output tokens.
consteval ModelPricing usd(double input, double output) { return {input, output}; }

// V vision, T tools, R reasoning, J jsonMode, C citations; streaming is on for every row.
consteval ModelCapabilities caps(std::string_view letters) {
  ModelCapabilities result;
  result.streaming = true;
  if (letters == "-") return result;
  for (char letter : letters) {
    switch (letter) {
      case 'V': result.vision = true; break;
      case 'T': result.tools = true; break;
      case 'R': result.reasoning = true; break;
      case 'J': result.jsonMode = true; break;
      case 'C': result.citations = true; break;
      default: throw "unknown capability letter";
    }
  }
  return result;
}

// t temperature, p topP, f frequencyPenalty, r presencePenalty, m usesMaxCompletionTokens,
// e reasoningEffort, k thinkingToggle, s requiresStreaming.
consteval ParameterSupport params(std::string_view letters) {
  ParameterSupport result;
  if (letters == "-") return result;
  for (char letter : letters) {
    switch (letter) {
      case 't': result.temperature = true; break;
      case 'p': result.topP = true; break;
      case 'f': result.frequencyPenalty = true; break;
      case 'r': result.presencePenalty = true; break;
      case 'm': result.usesMaxCompletionTokens = true; break;
      case 'e': result.reasoningEffort = true; break;
      case 'k': result.thinkingToggle = true; break;
      case 's': result.requiresStreaming = true; break;
      default: throw "unknown parameter letter";
    }
  }
  return result;
}

// Space-separated words: "agent", "rec", "legacy".
consteval Flags flags(std::string_view words) {
  Flags result;
  if (words == "-") return result;
  while (!words.empty()) {
    size_t space = words.find(' ');
    std::string_view word = words.substr(0, space);
    if (word == "agent") {
      result.agent = true;
    } else if (word == "rec") {
      result.recommended = true;
    } else if (word == "legacy") {
      result.legacy = true;
    } else {
      throw "unknown flag";
    }
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
  }
  return result;
}

}  // namespace velta::model_table
