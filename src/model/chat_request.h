// ChatRequest: what a provider client is asked for one model turn. ChatEvent: one piece of a
// streamed reply, in arrival order. Both live in memory only (no JSON form).
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/ai_model.h"
#include "model/message.h"
#include "model/persona.h"
#include "model/tool_types.h"

namespace velta {

struct ChatRequest {
  AIModel model;
  std::optional<std::string> systemPrompt;
  std::vector<Message> messages;  // oldest first
  ChatParameters parameters;      // an absent parameter is not sent
  bool stream = true;
  std::vector<ToolSpec> tools;    // in the order offered
  ToolChoice toolChoice = ToolChoice::automatic();

  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

struct ChatEvent {
  struct ReasoningDelta {
    std::string text;
    friend bool operator==(const ReasoningDelta&, const ReasoningDelta&) = default;
  };
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct Citations {
    std::vector<Citation> citations;
    friend bool operator==(const Citations&, const Citations&) = default;
  };
  // A tool call begins; `index` numbers it within the turn as the vendor does.
  struct ToolCallStarted {
    int64_t index = 0;
    std::string id;
    std::string name;
    friend bool operator==(const ToolCallStarted&, const ToolCallStarted&) = default;
  };
  struct ToolCallArgumentsDelta {
    int64_t index = 0;
    std::string delta;
    friend bool operator==(const ToolCallArgumentsDelta&, const ToolCallArgumentsDelta&) = default;
  };
  // The turn's tool calls, complete and in order.
  struct ToolCalls {
    std::vector<ToolCall> calls;
    friend bool operator==(const ToolCalls&, const ToolCalls&) = default;
  };
  struct Usage {
    TokenUsage usage;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  // The turn ended: the vendor's own text, when it gave one, and its normalised reason.
  struct Finished {
    std::optional<std::string> reason;
    StopReason stop;
    friend bool operator==(const Finished&, const Finished&) = default;
  };

  using Payload = std::variant<ReasoningDelta, TextDelta, Citations, ToolCallStarted,
                               ToolCallArgumentsDelta, ToolCalls, Usage, Finished>;
  Payload payload;

  static ChatEvent reasoningDelta(std::string text) { return {ReasoningDelta{std::move(text)}}; }
  static ChatEvent textDelta(std::string text) { return {TextDelta{std::move(text)}}; }
  static ChatEvent citations(std::vector<Citation> list) { return {Citations{std::move(list)}}; }
  static ChatEvent toolCallStarted(int64_t index, std::string id, std::string name) {
    return {ToolCallStarted{index, std::move(id), std::move(name)}};
  }
  static ChatEvent toolCallArgumentsDelta(int64_t index, std::string delta) {
    return {ToolCallArgumentsDelta{index, std::move(delta)}};
  }
  static ChatEvent toolCalls(std::vector<ToolCall> calls) { return {ToolCalls{std::move(calls)}}; }
  static ChatEvent usage(TokenUsage usage) { return {Usage{usage}}; }
  static ChatEvent finished(std::optional<std::string> reason, StopReason stop) {
    return {Finished{std::move(reason), std::move(stop)}};
  }

  // The payload when it is a T, else nullptr.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }

  friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

}  // namespace velta
