#include "providers/anthropic/anthropic_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/provider_error.h"

namespace velta::anthropic {
namespace anthropic_stream_test {
namespace {

using E = ChatEvent;

struct Outcome {
  std::vector<ChatEvent> events;
  std::optional<ProviderError> error;
};

// Feeds the events through a new state, then finishes it when no error ended the stream.
Outcome run(const std::vector<SSEEvent>& input) {
  StreamState state(ProviderID::anthropic);
  Outcome outcome;
  try {
    for (const auto& event : input) state.handle(event, outcome.events);
    state.finish(outcome.events);
  } catch (const ProviderError& error) {
    outcome.error = error;
  }
  return outcome;
}

SSEEvent named(const char* name, std::string data) { return {std::string(name), std::move(data)}; }
SSEEvent bare(std::string data) { return {std::nullopt, std::move(data)}; }

SSEEvent start(int input) {
  return named("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":)" + std::to_string(input) + "}}}");
}
SSEEvent text(const std::string& t) {
  return named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + t + "\"}}");
}
SSEEvent toolStart(std::optional<int> index, const std::string& id, const std::string& name) {
  std::string at = index ? "\"index\":" + std::to_string(*index) + "," : "";
  return named("content_block_start", R"({"type":"content_block_start",)" + at +
                                          R"("content_block":{"type":"tool_use","id":")" + id + R"(","name":")" + name + "\"}}");
}
SSEEvent args(std::optional<int> index, const std::string& json) {
  std::string at = index ? "\"index\":" + std::to_string(*index) + "," : "";
  return named("content_block_delta", R"({"type":"content_block_delta",)" + at +
                                          R"("delta":{"type":"input_json_delta","partial_json":)" + json + "}}");
}
SSEEvent stopWith(const std::string& reason, int output) {
  return named("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + reason +
                                    R"("},"usage":{"output_tokens":)" + std::to_string(output) + "}}");
}

E usage(int64_t in, int64_t out) { return E::usage({in, out, std::nullopt}); }
E finished(std::optional<std::string> reason, StopReason stop) { return E::finished(std::move(reason), stop); }
ToolCall call(std::string id, std::string name, std::string json) { return {id, name, json, std::nullopt}; }

TEST(AnthropicStream, EventSequences) {
  struct Row {
    const char* name;
    std::vector<SSEEvent> input;
    std::vector<ChatEvent> expected;
  };
  const Row rows[] = {
      {"plain text turn",
       {start(12), text("Hel"), text("lo"), stopWith("end_turn", 5), named("message_stop", R"({"type":"message_stop"})")},
       {E::textDelta("Hel"), E::textDelta("lo"), usage(12, 5), finished("end_turn", StopReason::endTurn())}},
      {"thinking becomes reasoning; empty texts yield nothing",
       {named("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"thinking":"hmm","text":""}})")},
       {E::reasoningDelta("hmm"), usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"missing indexes follow the largest one",
       {toolStart(std::nullopt, "a", "x"), toolStart(2, "b", "y"), toolStart(std::nullopt, "c", "z")},
       {E::toolCallStarted(0, "a", "x"), E::toolCallStarted(2, "b", "y"), E::toolCallStarted(3, "c", "z"),
        E::toolCalls({call("a", "x", "{}"), call("b", "y", "{}"), call("c", "z", "{}")}), usage(0, 0),
        finished(std::nullopt, StopReason::toolUse())}},
      {"calls come out by index with their joined arguments",
       {toolStart(2, "late", "read_file"), toolStart(0, "early", "list_dir"), args(2, R"("{\"pa")"),
        args(2, R"("th\":1}")"), args(0, R"("")"), stopWith("tool_use", 9)},
       {E::toolCallStarted(2, "late", "read_file"), E::toolCallStarted(0, "early", "list_dir"),
        E::toolCallArgumentsDelta(2, "{\"pa"), E::toolCallArgumentsDelta(2, "th\":1}"),
        E::toolCalls({call("early", "list_dir", "{}"), call("late", "read_file", "{\"path\":1}")}), usage(0, 9),
        finished("tool_use", StopReason::toolUse())}},
      {"argument fragments for an unknown or missing index are dropped",
       {toolStart(0, "a", "x"), args(5, R"("{}")"), args(std::nullopt, R"("{}")")},
       {E::toolCallStarted(0, "a", "x"), E::toolCalls({call("a", "x", "{}")}), usage(0, 0),
        finished(std::nullopt, StopReason::toolUse())}},
      {"a restarted index replaces its block",
       {toolStart(0, "a", "x"), args(0, R"("{\"a\":1}")"), toolStart(0, "b", "y")},
       {E::toolCallStarted(0, "a", "x"), E::toolCallArgumentsDelta(0, "{\"a\":1}"), E::toolCallStarted(0, "b", "y"),
        E::toolCalls({call("b", "y", "{}")}), usage(0, 0), finished(std::nullopt, StopReason::toolUse())}},
      {"blocks other than tool use start nothing",
       {named("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})"),
        named("content_block_start", R"({"type":"content_block_start","index":1})")},
       {usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"the event name wins over the payload type",
       {named("message_start", R"({"type":"message_delta","message":{"usage":{"input_tokens":7}},"usage":{"output_tokens":3}})")},
       {usage(7, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"without a name the payload type decides",
       {bare(R"({"type":"content_block_delta","delta":{"text":"hi"}})")},
       {E::textDelta("hi"), usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"an empty name is ignored whatever the payload says",
       {named("", R"({"type":"content_block_delta","delta":{"text":"hi"}})")},
       {usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"payloads that do not decode are skipped",
       {text("a"), named("content_block_delta", "not json"), named("content_block_delta", R"({"index":"0","delta":{"text":"b"}})"),
        named("content_block_delta", "[1,2]"), text("c")},
       {E::textDelta("a"), E::textDelta("c"), usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"usage without input tokens counts zero",
       {start(12), named("message_start", R"({"message":{"usage":{"output_tokens":4}}})")},
       {usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
      {"events after message_stop are still handled",
       {named("message_stop", "{}"), text("more"), stopWith("max_tokens", 2)},
       {E::textDelta("more"), usage(0, 2), finished("max_tokens", StopReason::maxTokens())}},
      {"unknown types and pings change nothing",
       {named("ping", R"({"type": "ping"})"), named("future_event", R"({"delta":{"text":"x"}})")},
       {usage(0, 0), finished(std::nullopt, StopReason::endTurn())}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = run(row.input);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.events, row.expected);
  }
}

TEST(AnthropicStream, ErrorEventEndsTheStreamWithoutClosingEvents) {
  struct Row {
    const char* name;
    std::string payload;
    ProviderError expected;
  };
  const Row rows[] = {
      {"with a message", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       ProviderError::serverError(ProviderID::anthropic, 200, "Overloaded")},
      {"without a message", R"({"type":"error","error":{"type":"overloaded_error"}})",
       ProviderError::serverError(ProviderID::anthropic, 200, std::nullopt)},
      {"without an error object", R"({"type":"error"})",
       ProviderError::serverError(ProviderID::anthropic, 200, std::nullopt)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = run({toolStart(0, "a", "x"), text("partial"), named("error", row.payload), text("never")});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, row.expected);
    EXPECT_EQ(outcome.events, (std::vector<ChatEvent>{E::toolCallStarted(0, "a", "x"), E::textDelta("partial")}));
  }
}

TEST(AnthropicStream, BlockWithoutIdGetsAGeneratedOne) {
  auto outcome = run({named("content_block_start", R"({"index":4,"content_block":{"type":"tool_use","name":"x"}})"),
                      named("content_block_start", R"({"index":5,"content_block":{"type":"tool_use","id":""}})")});
  const auto* first = outcome.events.at(0).as<ChatEvent::ToolCallStarted>();
  ASSERT_TRUE(first);
  EXPECT_THAT(first->id, ::testing::MatchesRegex("toolu_4_[0-9A-F]{8}"));
  const auto* second = outcome.events.at(1).as<ChatEvent::ToolCallStarted>();
  EXPECT_EQ(second->id, "");  // an empty id stays empty
  EXPECT_EQ(second->name, "");
}

}  // namespace
}  // namespace anthropic_stream_test
}  // namespace velta::anthropic
