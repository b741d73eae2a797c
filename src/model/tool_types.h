// The provider-neutral vocabulary of tool use: a tool as offered to a model, one call the model
// asked for, its result, how a request lets the model use tools, and why a turn stopped.
// Plain values with structural equality; safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"

namespace velta {

struct ToolSpec {
  std::string name;
  std::string description;
  std::string parametersJSONSchema;  // a JSON Schema object, as text

  static ToolSpec fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

struct ToolCall {
  std::string id;             // pairs the call with its result
  std::string name;
  std::string argumentsJSON;  // exactly as the model produced it; may be empty or invalid
  std::optional<std::string> thoughtSignature;

  static ToolCall fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolResult {
  std::string toolCallID;
  std::string content;
  bool isError = false;
  // The tool's own lines about the call, which `content` holds too; carried only to the history,
  // where a shortened content keeps them (never stored, never compared).
  std::vector<std::string> notes = {};

  static ToolResult fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const ToolResult& a, const ToolResult& b) {
    return a.toolCallID == b.toolCallID && a.content == b.content && a.isError == b.isError;
  }
};

// Never stored; each provider client writes it in its own wire form.
struct ToolChoice {
  enum class Kind { Auto, none, required, named };
  Kind kind = Kind::Auto;
  std::string toolName;  // only for `named`

  static ToolChoice automatic() { return {Kind::Auto, {}}; }
  static ToolChoice noTools() { return {Kind::none, {}}; }
  static ToolChoice requiredTool() { return {Kind::required, {}}; }
  static ToolChoice named(std::string name) { return {Kind::named, std::move(name)}; }
  friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

// Lives only in memory.
struct StopReason {
  enum class Kind { endTurn, toolUse, maxTokens, refusal, other };
  Kind kind = Kind::endTurn;
  std::optional<std::string> vendorReason;  // only for `other`

  static StopReason endTurn() { return {Kind::endTurn, {}}; }
  static StopReason toolUse() { return {Kind::toolUse, {}}; }
  static StopReason maxTokens() { return {Kind::maxTokens, {}}; }
  static StopReason refusal() { return {Kind::refusal, {}}; }
  static StopReason other(std::optional<std::string> reason) { return {Kind::other, std::move(reason)}; }

  // Maps a vendor's stop or finish text. Tool calls override an ordinary or unknown ending, never
  // a length limit or a refusal.
  static StopReason normalize(const std::optional<std::string>& vendorText, bool hasToolCalls);

  friend bool operator==(const StopReason&, const StopReason&) = default;
};

}  // namespace velta
