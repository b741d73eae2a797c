/*
 * Feeds chat-completions chunks, written as JSON text, to a StreamState and compares the events
 * and the error that come out. Small builders make one data line each, and run() passes a list of
 * them to handle() and then calls finish(). The order of events matters: text and argument pieces
 * appear as they arrive, while the assembled tool calls and the finished event come at the end,
 * even when the data stops without "[DONE]".
 */
#include "providers/openai/chat_completions_stream.h"

#include <gtest/gtest.h>

#include "model/provider_error.h"

namespace velta::openai {
namespace openai_stream_test {
namespace {

using E = ChatEvent;

// Events gathered before an error are kept beside it, so a test can check what was delivered up to
// the failure.
struct Outcome {
  std::vector<ChatEvent> events;
  std::optional<ProviderError> error;
};

// Feeds the data lines through a new state up to "[DONE]", then finishes it when no error
// ended the stream.
Outcome run(const std::vector<std::string>& data) {
  StreamState state(ProviderID::openai);
  Outcome outcome;
  try {
    for (const auto& line : data) {
      // handle() appends to the same event list on every call, so the order across chunks is kept.
      // Leaving the loop at `done` means that lines after "[DONE]" never reach the state.
      if (state.handle(SSEEvent{std::nullopt, line}, outcome.events) == StreamState::Step::done) break;
    }
    // Inside the try block on purpose: when handle() throws, this is skipped, and a failed stream
    // gets no finished event.
    state.finish(outcome.events);
  } catch (const ProviderError& error) {
    outcome.error = error;
  }
  return outcome;
}

std::string delta(const std::string& fields) { return R"({"choices":[{"index":0,"delta":)" + fields + "}]}"; }
// The text goes into the JSON unescaped, so callers must pass text that is already valid inside a
// JSON string.
std::string text(const std::string& t) { return delta(R"({"content":")" + t + "\"}"); }
std::string finishReason(const std::string& reason) {
  return R"({"choices":[{"index":0,"delta":{},"finish_reason":")" + reason + "\"}]}";
}
// The choices are empty, so usage has to be read even from a chunk that has no first choice.
std::string usage(int in, int out) {
  return R"({"choices":[],"usage":{"prompt_tokens":)" + std::to_string(in) + R"(,"completion_tokens":)" +
         std::to_string(out) + "}}";
}
// Opens a call. With empty arguments only a started event is expected; with "{}" an arguments
// event follows it from the same chunk.
std::string toolCall(int index, const std::string& id, const std::string& name, const std::string& arguments) {
  return delta(R"({"tool_calls":[{"index":)" + std::to_string(index) + R"(,"id":")" + id +
               R"(","type":"function","function":{"name":")" + name + R"(","arguments":")" + arguments + "\"}}]}");
}
// A continuation carries neither id nor name, so the index alone ties the fragment to its call.
std::string arguments(int index, const std::string& fragment) {
  return delta(R"({"tool_calls":[{"index":)" + std::to_string(index) + R"(,"function":{"arguments":")" + fragment + "\"}}]}");
}

// The expected citations number from 1, so the first URL of a list has index 1.
Citation citation(int64_t index, std::string url, std::optional<std::string> title = {}) {
  Citation c;
  c.index = index;
  c.url = std::move(url);
  c.title = std::move(title);
  return c;
}

// Citations compared without their random ids.
std::vector<ChatEvent> withoutCitationIDs(std::vector<ChatEvent> events) {
  for (auto& event : events) {
    if (auto* list = std::get_if<ChatEvent::Citations>(&event.payload)) {
      // All citations get the same fixed id, which leaves index, URL and title to be compared.
      for (auto& c : list->citations) c.id = Uuid::parse("00000000-0000-0000-0000-000000000000").value();
    }
  }
  return events;
}

E finished(std::optional<std::string> reason, StopReason stop) { return E::finished(std::move(reason), stop); }

// The first call's arguments arrive in two pieces, {"path": and "a"}, which make valid JSON only
// once joined. They are escaped twice, for C++ and for the JSON string around them. Usage follows
// the finish reason, so that reason must not end the stream.
const std::vector<std::string> kToolTurn = {
    delta(R"({"role":"assistant","reasoning_content":"Think"})"),
    delta(R"({"reasoning":"ing."})"),
    text("Let me look."),
    toolCall(0, "call_a", "read_file", ""),
    arguments(0, "{\\\"path\\\":"),
    arguments(0, "\\\"a\\\"}"),
    toolCall(1, "call_b", "list_dir", "{}"),
    finishReason("tool_calls"),
    usage(10, 5),
};
// The chunk with the finish reason gives no event of its own. Its reason is held back until the
// end, which is why usage comes before the tool calls and the finished event.
const std::vector<ChatEvent> kToolTurnEvents = {
    E::reasoningDelta("Think"),
    E::reasoningDelta("ing."),
    E::textDelta("Let me look."),
    E::toolCallStarted(0, "call_a", "read_file"),
    E::toolCallArgumentsDelta(0, "{\"path\":"),
    E::toolCallArgumentsDelta(0, "\"a\"}"),
    E::toolCallStarted(1, "call_b", "list_dir"),
    E::toolCallArgumentsDelta(1, "{}"),
    E::usage({10, 5, std::nullopt}),
    E::toolCalls({{"call_a", "read_file", "{\"path\":\"a\"}", std::nullopt}, {"call_b", "list_dir", "{}", std::nullopt}}),
    finished("tool_calls", StopReason::toolUse()),
};

// Takes the left side by value, so appending "[DONE]" leaves the shared kToolTurn as it is.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChatCompletionsStream, ChunkSequences) {
  struct Row {
    const char* name;
    std::vector<std::string> data;
    std::vector<ChatEvent> expected;
  };
  // Some rows hide a rule in their data. A call whose arguments stay empty is assembled with "{}".
  // A finish reason of the wrong type, 7, discards its whole chunk, including the text "ok". A
  // citation list holding just an empty string does not count as the first one, so the next list
  // is used; titles are matched by position, so "A" goes to the first URL and the second has none.
  const Row rows[] = {
      {"tool-call turn ended by [DONE]", kToolTurn + std::vector<std::string>{"[DONE]"}, kToolTurnEvents},
      {"tool-call turn without [DONE]", kToolTurn, kToolTurnEvents},
      {"nothing after [DONE] is read", {text("a"), "[DONE]", text("b"), finishReason("length")},
       {E::textDelta("a"), finished(std::nullopt, StopReason::endTurn())}},
      {"an empty stream", {}, {finished(std::nullopt, StopReason::endTurn())}},
      {"stop with a tool call is tool use", {toolCall(0, "c", "x", ""), finishReason("stop")},
       {E::toolCallStarted(0, "c", "x"), E::toolCalls({{"c", "x", "{}", std::nullopt}}), finished("stop", StopReason::toolUse())}},
      {"length is max tokens; the latest reason wins", {finishReason("stop"), finishReason("length"), text("x")},
       {E::textDelta("x"), finished("length", StopReason::maxTokens())}},
      {"every usage is reported", {usage(1, 2), text("a"), usage(3, 4)},
       {E::usage({1, 2, std::nullopt}), E::textDelta("a"), E::usage({3, 4, std::nullopt}), finished(std::nullopt, StopReason::endTurn())}},
      {"undecodable data is skipped", {"not json", R"({"choices":"x"})", "[1,2]", R"({"choices":[{"delta":{"content":"ok"},"finish_reason":7}]})", text("a")},
       {E::textDelta("a"), finished(std::nullopt, StopReason::endTurn())}},
      {"only the first choice counts", {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"},"finish_reason":"stop"}]})"},
       {E::textDelta("a"), finished(std::nullopt, StopReason::endTurn())}},
      {"a plain text choice counts; a delta's content wins over it",
       {R"({"choices":[{"text":"a"}]})", R"({"choices":[{"text":"b","delta":{"content":"c"}}]})",
        R"({"choices":[{"text":"d","delta":{"reasoning":"r"}}]})"},
       {E::textDelta("a"), E::textDelta("c"), E::reasoningDelta("r"), E::textDelta("d"), finished(std::nullopt, StopReason::endTurn())}},
      {"empty reasoning_content hides reasoning", {delta(R"({"reasoning_content":"","reasoning":"hidden"})")},
       {finished(std::nullopt, StopReason::endTurn())}},
      {"one chunk: reasoning, text, tool calls, citations, usage",
       {R"({"citations":["https://a.example"],"usage":{"prompt_tokens":1,"completion_tokens":1},"choices":[{"delta":)"
        R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"x"}}],"content":"t","reasoning":"r"}}]})"},
       {E::reasoningDelta("r"), E::textDelta("t"), E::toolCallStarted(0, "c", "x"), E::citations({citation(1, "https://a.example")}),
        E::usage({1, 1, std::nullopt}), E::toolCalls({{"c", "x", "{}", std::nullopt}}), finished(std::nullopt, StopReason::toolUse())}},
      {"citations come once, from the first usable list",
       {R"({"citations":[""]})", R"({"citations":["https://a.example","https://b.example"],"search_results":[{"title":"A"}]})",
        R"({"citations":["https://c.example"]})"},
       {E::citations({citation(1, "https://a.example", "A"), citation(2, "https://b.example")}), finished(std::nullopt, StopReason::endTurn())}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = run(row.data);
    // GoogleTest evaluates the streamed message only on failure, so the empty optional is not
    // dereferenced when there is no error.
    EXPECT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(withoutCitationIDs(outcome.events), withoutCitationIDs(row.expected));
  }
}

TEST(ChatCompletionsStream, ErrorObjectEndsTheStreamWithTheVendorsMessage) {
  // The call is still open, with "{" as its arguments, when the error arrives. It must not be
  // assembled into a tool calls event.
  auto outcome = run({toolCall(0, "c", "x", "{"), text("partial"),
                      R"({"error":{"message":"The model is overloaded","type":"server_error","code":null}})", text("never")});
  // Stops the test here when there is no error, because the next lines dereference it.
  ASSERT_TRUE(outcome.error);
  // The status is 200 because the error came as data within the stream, not as an HTTP failure.
  EXPECT_EQ(*outcome.error, ProviderError::serverError(ProviderID::openai, 200, "The model is overloaded"));
  // The closing period is not in the vendor's text; it is added when the message is built.
  EXPECT_STREQ(outcome.error->what(), "OpenAI server error (200): The model is overloaded.");
  EXPECT_EQ(outcome.events, (std::vector<ChatEvent>{E::toolCallStarted(0, "c", "x"), E::toolCallArgumentsDelta(0, "{"),
                                                    E::textDelta("partial")}));
}

}  // namespace
}  // namespace openai_stream_test
}  // namespace velta::openai
