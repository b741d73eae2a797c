#include "model/tool_types.h"

#include <array>

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

ToolSpec ToolSpec::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<std::string>(json, "name"), required<std::string>(json, "description"),
          required<std::string>(json, "parametersJSONSchema")};
}

Json ToolSpec::toJSON() const {
  Json json = Json::object();
  put(json, "name", name);
  put(json, "description", description);
  put(json, "parametersJSONSchema", parametersJSONSchema);
  return json;
}

ToolCall ToolCall::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<std::string>(json, "id"), required<std::string>(json, "name"),
          required<std::string>(json, "argumentsJSON"), optional<std::string>(json, "thoughtSignature")};
}

Json ToolCall::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "name", name);
  put(json, "argumentsJSON", argumentsJSON);
  put(json, "thoughtSignature", thoughtSignature);
  return json;
}

ToolResult ToolResult::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<std::string>(json, "toolCallID"), required<std::string>(json, "content"),
          required<bool>(json, "isError")};
}

Json ToolResult::toJSON() const {
  Json json = Json::object();
  put(json, "toolCallID", toolCallID);
  put(json, "content", content);
  put(json, "isError", isError);
  return json;
}

StopReason StopReason::normalize(const std::optional<std::string>& vendorText, bool hasToolCalls) {
  static constexpr std::array<std::string_view, 3> toolWords{"tool_calls", "tool_use", "function_call"};
  static constexpr std::array<std::string_view, 5> endWords{"stop", "end_turn", "eos", "stop_sequence",
                                                            "pause_turn"};
  static constexpr std::array<std::string_view, 3> limitWords{"length", "max_tokens",
                                                              "model_context_window_exceeded"};
  static constexpr std::array<std::string_view, 2> refusalWords{"refusal", "content_filter"};
  auto isIn = [](const auto& words, const std::string& text) {
    for (auto word : words) {
      if (word == text) return true;
    }
    return false;
  };

  if (!vendorText) return hasToolCalls ? toolUse() : endTurn();
  const std::string& text = *vendorText;
  if (isIn(limitWords, text)) return maxTokens();
  if (isIn(refusalWords, text)) return refusal();
  if (hasToolCalls || isIn(toolWords, text)) return toolUse();
  if (isIn(endWords, text)) return endTurn();
  return other(text);
}

}  // namespace velta
