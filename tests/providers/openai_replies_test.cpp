/*
 * Checks how raw JSON from chat-completions endpoints is read into chunks, model ids, stream
 * errors and citations. The tests separate two levels of strictness: a mistyped field inside a
 * delta is dropped alone, while a mistyped key at chunk or choice level makes the whole decode
 * throw. They also keep absent values apart from empty ones, because the results differ in
 * meaning. Most cases are table rows that give the input text and the exact expected result.
 */
#include "providers/openai/chat_completions_replies.h"

#include <gtest/gtest.h>

#include "providers/openai/citations.h"

namespace velta::openai {
namespace openai_replies_test {
namespace {

// Quotes mark a present text, so an empty string shows as "" and an absent one as -. Without that
// difference the rows about thinking chunks could not tell empty content from none.
std::string show(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "-"; }

// The decoded delta of a chunk holding one choice with `delta`, in one line.
std::string decodeDelta(const std::string& delta) {
  auto chunk = WireChunk::decode(R"({"choices":[{"delta":)" + delta + "}]}");
  const auto& d = chunk.choices->at(0).delta;
  if (!d) return "no delta";
  // Only the number of calls is shown, which is enough to tell a kept list from a dropped one; the
  // fields of the calls have their own test.
  std::string calls = d->toolCalls ? std::to_string(d->toolCalls->size()) : "-";
  return "content " + show(d->content) + ", reasoning_content " + show(d->reasoningContent) + ", reasoning " +
         show(d->reasoning) + ", calls " + calls;
}

TEST(ChatCompletionsReplies, DeltasDecodeFieldByField) {
  struct Row {
    const char* name;
    std::string delta;
    std::string expected;
  };
  // A content list is split by chunk type: thinking goes to reasoning_content, and anything else
  // with text goes to content. For example, a text chunk "a" and a thinking chunk holding "b", an
  // empty object and "c" give content "a" and reasoning_content "bc". One bad element drops its
  // whole list, but the sibling fields survive.
  const Row rows[] = {
      {"content as a string", R"({"content":"Hi"})", R"(content "Hi", reasoning_content -, reasoning -, calls -)"},
      {"text and thinking chunks", R"({"content":[{"type":"text","text":"a"},{"type":"thinking","thinking":[{"text":"b"},{},{"text":"c"}]}]})",
       R"(content "a", reasoning_content "bc", reasoning -, calls -)"},
      {"only thinking chunks give empty content", R"({"content":[{"type":"thinking","thinking":[{"text":"x"}]}]})",
       R"(content "", reasoning_content "x", reasoning -, calls -)"},
      {"reasoning_content wins over thinking chunks", R"({"reasoning_content":"x","content":[{"type":"thinking","text":"y"}]})",
       R"(content "", reasoning_content "x", reasoning -, calls -)"},
      {"chunks of other or no type are content", R"({"content":[{"type":"output_text","text":"a"},{"text":"b"},{"type":"image"}]})",
       R"(content "ab", reasoning_content -, reasoning -, calls -)"},
      {"mistyped reasoning_content is dropped alone", R"({"reasoning_content":5,"reasoning":"r","content":"c","tool_calls":[{"index":0}]})",
       R"(content "c", reasoning_content -, reasoning "r", calls 1)"},
      {"a tool call with a string index drops the list", R"({"content":"c","tool_calls":[{"index":0},{"index":"1"}]})",
       R"(content "c", reasoning_content -, reasoning -, calls -)"},
      {"extra_content without google drops the list", R"({"tool_calls":[{"index":0,"extra_content":{}}]})",
       R"(content -, reasoning_content -, reasoning -, calls -)"},
      {"content of another type is absent", R"({"content":5,"reasoning":"r"})",
       R"(content -, reasoning_content -, reasoning "r", calls -)"},
      {"a content list with a bad chunk is absent", R"({"content":[{"text":"a"},{"text":1}]})",
       R"(content -, reasoning_content -, reasoning -, calls -)"},
      {"nulls and unknown keys", R"({"role":"assistant","refusal":null,"content":null,"reasoning":null,"tool_calls":null})",
       R"(content -, reasoning_content -, reasoning -, calls -)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeDelta(row.delta), row.expected);
  }
}

TEST(ChatCompletionsReplies, ToolCallFragmentsKeepEveryField) {
  auto chunk = WireChunk::decode(
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c","type":"function","function":{"name":"n","arguments":"{"},)"
      R"("extra_content":{"google":{"thought_signature":"sig"}}},{"function":null,"extra_content":{"google":{}}}]}}]})");
  // This is a reference into the chunk, which therefore has to stay alive as a named variable
  // while the calls are read.
  const auto& calls = *chunk.choices->at(0).delta->toolCalls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].index, 1);
  EXPECT_EQ(calls[0].id, "c");
  EXPECT_EQ(calls[0].function->name, "n");
  EXPECT_EQ(calls[0].function->arguments, "{");
  EXPECT_EQ(calls[0].extraContent->thoughtSignature, "sig");
  EXPECT_EQ(calls[1].index, std::nullopt);
  // A null function reads as absent, while an empty google object still gives an extraContent,
  // only without a signature. Leaving out google altogether would drop the whole list.
  EXPECT_FALSE(calls[1].function);
  ASSERT_TRUE(calls[1].extraContent);
  EXPECT_EQ(calls[1].extraContent->thoughtSignature, std::nullopt);
}

TEST(ChatCompletionsReplies, ChunksFailWholeOnAMistypedListedKey) {
  struct Row {
    const char* name;
    std::string text;
    bool decodes;
  };
  // Null or empty choices are accepted, since a usage chunk may carry none, and unknown keys are
  // ignored. The failing rows all have a wrong type at a key that the decoder reads, or no object
  // at the top.
  const Row rows[] = {
      {"usage chunk without choices", R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2}})", true},
      {"null choices and unknown keys", R"({"id":"x","object":"chat.completion.chunk","choices":null})", true},
      {"not JSON", "data is not json", false},
      {"a list at the top", "[1]", false},
      {"choices as a string", R"({"choices":"x"})", false},
      {"a delta that is not an object", R"({"choices":[{"delta":"x"}]})", false},
      {"a message that is not an object", R"({"choices":[{"message":[1]}]})", false},
      {"a numeric finish reason", R"({"choices":[{"finish_reason":1}]})", false},
      {"usage counts as text", R"({"usage":{"prompt_tokens":"3"}})", false},
      {"a citation that is not a text", R"({"citations":[1]})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool decoded = true;
    try {
      WireChunk::decode(row.text);
    } catch (const DecodingError&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, row.decodes);
  }
}

TEST(ChatCompletionsReplies, UsageCountsWithAndWithoutDetails) {
  auto chunk = WireChunk::decode(
      R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"completion_tokens_details":{"reasoning_tokens":3}}})");
  EXPECT_EQ(chunk.usage->tokenUsage(), (TokenUsage{10, 5, 3}));
  // Missing prompt and completion counts become 0, but a missing reasoning count stays absent, so
  // "not reported" is not confused with "no reasoning tokens".
  EXPECT_EQ(WireChunk::decode(R"({"usage":{}})").usage->tokenUsage(), (TokenUsage{0, 0, std::nullopt}));
}

TEST(ChatCompletionsReplies, ModelListShapes) {
  using Ids = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string body;
    std::optional<Ids> expected;
  };
  // Ids are passed on as they come: the models/ prefix stays, and the repeated "a" is neither
  // removed nor sorted. An empty list is a valid answer, while an unknown shape or a single entry
  // without an id gives no list at all.
  const Row rows[] = {
      {"data list", R"({"object":"list","data":[{"id":"models/abc","owned_by":"x"},{"id":"xyz"}]})", Ids{"models/abc", "xyz"}},
      {"bare list", R"([{"id":"a"},{"id":"b"},{"id":"a"}])", Ids{"a", "b", "a"}},
      {"empty data", R"({"data":[]})", Ids{}},
      {"models key only", R"({"models":[{"id":"a"}]})", std::nullopt},
      {"entry without id", R"({"data":[{"name":"a"}]})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeModelIDs(row.body), row.expected);
  }
}

TEST(ChatCompletionsReplies, ErrorObjectsInAStream) {
  struct Row {
    const char* name;
    std::string data;
    std::optional<ProviderError> expected;
  };
  const auto error = [](std::optional<std::string> message) {
    // The status is 200 because the error arrives inside a stream that had already started
    // successfully, even when the error object names a code of its own, such as 429.
    return ProviderError::serverError(ProviderID::gemini, 200, std::move(message));
  };
  // With no message to show, the raw event data becomes the error text. That is why inStreamError
  // takes the data beside the parsed JSON.
  const std::string noMessage = R"({"error":{"code":500}})";
  const Row rows[] = {
      {"error object", R"({"error":{"message":"Overloaded","type":"server_error"}})", error("Overloaded")},
      {"error text", R"({"error":"quota exceeded"})", error("quota exceeded")},
      {"list of error objects", R"([{"error":{"code":429,"message":"Resource exhausted"}}])", error("Resource exhausted")},
      {"error without a message keeps the data", noMessage, error(noMessage)},
      {"null error", R"({"error":null,"choices":[]})", std::nullopt},
      {"ordinary chunk", R"({"choices":[{"delta":{"content":"error"}}]})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(inStreamError(Json::parse(row.data), row.data, ProviderID::gemini), row.expected);
  }
}

// An index is the position in the wire list counted from 1, and skipped entries still use up their
// number. Here the empty text at 2 and "not a url" at 4 are left out, so the three results have
// the indexes 1, 3 and 5. Titles are paired by the same position: "B" belongs to the skipped
// second entry, and the third has no search result, hence no title.
TEST(ChatCompletionsReplies, CitationsFollowTheirPositions) {
  auto chunk = WireChunk::decode(
      R"({"citations":["https://a.example/1","","https://c.example/3","not a url","mailto:x@y.example"],)"
      R"("search_results":[{"title":"A"},{"title":"B"}]})");
  auto list = citations(chunk);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(0).index, 1);
  EXPECT_EQ(list->at(0).url, "https://a.example/1");
  EXPECT_EQ(list->at(0).title, "A");
  EXPECT_EQ(list->at(1).index, 3);
  EXPECT_EQ(list->at(1).title, std::nullopt);
  EXPECT_EQ(list->at(2).index, 5);
  EXPECT_NE(list->at(0).id, list->at(1).id);

  // Search results alone or an empty citations list give no value, but a list whose entries are
  // all skipped gives an empty one.
  EXPECT_EQ(citations(WireChunk::decode(R"({"search_results":[{"title":"A"}]})")), std::nullopt);
  EXPECT_EQ(citations(WireChunk::decode(R"({"citations":[]})")), std::nullopt);
  EXPECT_EQ(citations(WireChunk::decode(R"({"citations":[""]})")), std::vector<Citation>{});
}

// A URL needs a scheme that starts with a letter, a colon and something after it; slashes are not
// required, so mailto: and urn: forms pass. A space or line break anywhere makes it unusable.
TEST(ChatCompletionsReplies, AbsoluteURLs) {
  for (const char* good : {"https://example.com/a?b#c", "http://x", "mailto:a@b.example", "urn:isbn:1"}) {
    EXPECT_TRUE(isAbsoluteURL(good)) << good;
  }
  for (const char* bad : {"", "example.com/page", "/relative", "https:", ":x", "1http://x", "https://exa mple.com", "http://x\n"}) {
    EXPECT_FALSE(isAbsoluteURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace openai_replies_test
}  // namespace velta::openai
