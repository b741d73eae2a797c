/*
 * Feeds JSON tool-call fragments to one accumulator and checks both things it yields: the events
 * returned by each consume call and the merged calls returned by finalized. Events follow the
 * order in which fragments arrive, while the finished calls come out sorted by index. The table
 * covers how a fragment finds its call, by index, by id or by falling back to the latest one. A
 * separate test covers calls that arrive without an id, whose generated ids have a random part and
 * can only be matched by pattern.
 */
#include "providers/openai/tool_call_accumulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velta::openai {
namespace openai_accumulator_test {
namespace {

using E = ChatEvent;

// The tool-call fragments of one chunk, given as the JSON of its "tool_calls" list.
std::vector<WireToolCallDelta> fragments(const std::string& toolCalls) {
  // The fragments go through the real chunk decoder, so a row can only use shapes that WireChunk
  // accepts. If the decoder drops the list as malformed, value() throws and the test fails here
  // instead of feeding the accumulator nothing.
  auto chunk = WireChunk::decode(R"({"choices":[{"delta":{"tool_calls":)" + toolCalls + "}}]}");
  return chunk.choices->at(0).delta->toolCalls.value();
}

ToolCall call(std::string id, std::string name, std::string arguments, std::optional<std::string> signature = {}) {
  return {std::move(id), std::move(name), std::move(arguments), std::move(signature)};
}

TEST(ToolCallAccumulator, MergesFragmentsIntoCalls) {
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<ChatEvent> events;
    std::vector<ToolCall> calls;
  };
  // Traced for the calls without index: "a" opens call 0, "b" carries a new id and so opens call
  // 1, and the later fragment with id "b" appends its space to call 1, giving {"q":2} plus a
  // space. A fragment with neither index nor id goes to the latest call instead, as the row with
  // index 2 shows.
  const Row rows[] = {
      {"name fragments join; the start carries the first",
       {R"([{"index":0,"id":"a","function":{"name":"get_"}}])",
        R"([{"index":0,"function":{"name":"weather","arguments":"{\"c\":1}"}}])"},
       {E::toolCallStarted(0, "a", "get_"), E::toolCallArgumentsDelta(0, "{\"c\":1}")},
       {call("a", "get_weather", "{\"c\":1}")}},
      {"a fragment without index extends the latest call",
       {R"([{"index":2,"id":"a","function":{"name":"x"}}])", R"([{"function":{"arguments":"{}"}}])"},
       {E::toolCallStarted(2, "a", "x"), E::toolCallArgumentsDelta(2, "{}")},
       {call("a", "x", "{}")}},
      {"a first fragment without index opens call 0",
       {R"([{"id":"a","type":"function","function":{"name":"x"}}])"},
       {E::toolCallStarted(0, "a", "x")},
       {call("a", "x", "{}")}},
      {"calls finish by index; missing arguments are {}",
       {R"([{"index":2,"id":"b","function":{"name":"y"}},{"index":0,"id":"a","function":{"name":"x","arguments":"{\"p\":1}"}}])"},
       {E::toolCallStarted(2, "b", "y"), E::toolCallStarted(0, "a", "x"), E::toolCallArgumentsDelta(0, "{\"p\":1}")},
       {call("a", "x", "{\"p\":1}"), call("b", "y", "{}")}},
      {"arguments before the name are reported at once",
       {R"([{"index":0,"id":"a","function":{"arguments":"{\"p\":"}}])",
        R"([{"index":0,"function":{"name":"x","arguments":"1}"}}])"},
       {E::toolCallArgumentsDelta(0, "{\"p\":"), E::toolCallStarted(0, "a", "x"), E::toolCallArgumentsDelta(0, "1}")},
       {call("a", "x", "{\"p\":1}")}},
      {"arguments split inside a character and an escape",
       {R"([{"index":0,"id":"a","function":{"name":"x","arguments":"{\"t\":\"caf\\u00"}}])",
        R"([{"index":0,"function":{"arguments":"e9\\"}}])", R"([{"index":0,"function":{"arguments":"n\"}"}}])"},
       {E::toolCallStarted(0, "a", "x"), E::toolCallArgumentsDelta(0, "{\"t\":\"caf\\u00"),
        E::toolCallArgumentsDelta(0, "e9\\"), E::toolCallArgumentsDelta(0, "n\"}")},
       {call("a", "x", "{\"t\":\"caf\\u00e9\\n\"}")}},
      {"empty fragments change nothing",
       {R"([{"index":0,"id":"a","function":{"name":"x"}}])", R"([{"index":0,"id":"","function":{"name":"","arguments":""}}])"},
       {E::toolCallStarted(0, "a", "x")},
       {call("a", "x", "{}")}},
      {"a later id at the same index replaces the earlier",
       {R"([{"index":0,"id":"a","function":{"name":"x"}}])", R"([{"index":0,"id":"b"}])"},
       {E::toolCallStarted(0, "a", "x")},
       {call("b", "x", "{}")}},
      {"whole calls without index stay apart by their ids",
       {R"([{"id":"a","function":{"name":"x","arguments":"{}"}},{"id":"b","function":{"name":"y","arguments":"{\"q\":2}"}}])",
        R"([{"id":"b","function":{"arguments":" "}}])"},
       {E::toolCallStarted(0, "a", "x"), E::toolCallArgumentsDelta(0, "{}"), E::toolCallStarted(1, "b", "y"),
        E::toolCallArgumentsDelta(1, "{\"q\":2}"), E::toolCallArgumentsDelta(1, " ")},
       {call("a", "x", "{}"), call("b", "y", "{\"q\":2} ")}},
      {"the thought signature of a call is kept",
       {R"([{"index":0,"id":"a","function":{"name":"x"},"extra_content":{"google":{"thought_signature":"s1"}}}])",
        R"([{"index":0,"extra_content":{"google":{"thought_signature":""}}}])"},
       {E::toolCallStarted(0, "a", "x")},
       {call("a", "x", "{}", "s1")}},
      {"a call that never gets a name is never started",
       {R"([{"index":0,"id":"a","function":{"arguments":"{}"}}])"},
       {E::toolCallArgumentsDelta(0, "{}")},
       {call("a", "", "{}")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new accumulator per row is needed because indexes and ids repeat between rows, and
    // leftover calls would merge with them. Within a row it must live across all chunks, since
    // later fragments extend earlier calls.
    ToolCallAccumulator accumulator;
    std::vector<ChatEvent> events;
    for (const auto& chunk : row.chunks) {
      for (auto& event : accumulator.consume(fragments(chunk))) events.push_back(std::move(event));
    }
    // The events keep each fragment as it arrived, so arguments may be cut inside an escape; only
    // the joined text in the finished calls has to be whole JSON.
    EXPECT_EQ(events, row.events);
    EXPECT_EQ(accumulator.finalized(), row.calls);
  }
}

TEST(ToolCallAccumulator, CallsWithoutAnIdGetGeneratedOnes) {
  ToolCallAccumulator accumulator;
  // Call 0 has a name, so it is started and its generated id is announced in that event. Call 3
  // has only arguments, which yields a delta event but no start, so nobody has been told an id for
  // it.
  auto events = accumulator.consume(fragments(R"([{"index":0,"function":{"name":"x"}},{"index":3,"function":{"arguments":"{}"}}])"));
  ASSERT_EQ(events.size(), 2u);
  const auto* started = events[0].as<ChatEvent::ToolCallStarted>();
  ASSERT_TRUE(started);
  EXPECT_THAT(started->id, ::testing::MatchesRegex("call_0_[0-9A-F]{8}"));

  // Finalizing twice shows that the call leaves the accumulator usable and which ids are stable.
  // The index is part of a generated id, hence call_3_ for the second call although it stands at
  // position 1.
  auto first = accumulator.finalized();
  auto second = accumulator.finalized();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, started->id);  // an announced id stays
  EXPECT_THAT(first[1].id, ::testing::MatchesRegex("call_3_[0-9A-F]{8}"));
  EXPECT_NE(first[1].id, second[1].id);  // an unannounced call gets a fresh one each time
}

}  // namespace
}  // namespace openai_accumulator_test
}  // namespace velta::openai
