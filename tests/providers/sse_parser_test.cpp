/*
 * Checks how server-sent event text turns into SSEEvent values at two levels: single lines given
 * to SSEParser, and raw body bytes given to SSEReader. Tables of input and expected events run
 * through parseLines and readAll, which build a new parser or reader on each call so that no state
 * passes between rows. A reader is fed its pieces in order and then finished, because finish hands
 * over the event whose closing empty line never came. The last two tests cover where the body is
 * cut and how long one line may grow.
 */
#include "providers/sse_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velta {
namespace sse_parser_test {
namespace {

// Lines are passed without their line ends. Nothing is flushed after the last one, so a row must
// end with an empty line or its final event is lost.
std::vector<SSEEvent> parseLines(const std::vector<std::string>& lines) {
  SSEParser parser;
  std::vector<SSEEvent> events;
  for (const auto& line : lines) {
    if (auto event = parser.consume(line)) events.push_back(*event);
  }
  return events;
}

// With the default piece size, substr clamps to the whole body and the loop runs once. An empty
// body skips feed altogether and reaches only finish.
std::vector<SSEEvent> readAll(std::string_view body, size_t pieceSize = SIZE_MAX) {
  SSEReader reader;
  std::vector<SSEEvent> events;
  for (size_t at = 0; at < body.size(); at += pieceSize) EXPECT_TRUE(reader.feed(body.substr(at, pieceSize), events));
  reader.finish(events);
  return events;
}

SSEEvent named(std::string name, std::string data) { return {std::move(name), std::move(data)}; }
SSEEvent unnamed(std::string data) { return {std::nullopt, std::move(data)}; }

TEST(SSEParser, LineRules) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::vector<SSEEvent> expected;
  };
  // Data values are joined with a line feed, so two empty ones give "\n" while a single one gives
  // an empty string, which counts as an event only when a name came with it. A bare "data" line
  // without a colon adds no value; otherwise that row would give "\nx".
  const Row rows[] = {
      {"two data lines join with a line feed", {"data: a", "data: b", ""}, {unnamed("a\nb")}},
      {"event without data", {"event: ping", ""}, {named("ping", "")}},
      {"one empty data value yields nothing", {"data:", ""}, {}},
      {"two empty data values give one line feed", {"data:", "data:", ""}, {unnamed("\n")}},
      {"event name trimmed of spaces and tabs", {"event: \t ping \t", "data: x", ""}, {named("ping", "x")}},
      {"only one leading space is removed", {"data:   two", ""}, {unnamed("  two")}},
      {"no space after the colon", {"data:x", ""}, {unnamed("x")}},
      {"later event name wins", {"event: a", "event: b", "data: x", ""}, {named("b", "x")}},
      {"comments and other fields change nothing",
       {": keep-alive", "id: 7", "retry: 10", "data", "data: x", ""},
       {unnamed("x")}},
      {"empty line with nothing pending", {"", "", "data: x", "", ""}, {unnamed("x")}},
      {"a line of spaces is not empty", {"data: x", "   ", "data: y", ""}, {unnamed("x\ny")}},
      {"field names are case-sensitive", {"Data: x", "EVENT: y", ""}, {}},
      {"carriage return inside a value stays", {"data: a\rb", ""}, {unnamed("a\rb")}},
      {"the parser is empty after a dispatch", {"event: a", "data: 1", "", "data: 2", ""}, {named("a", "1"), unnamed("2")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parseLines(row.lines), row.expected);
  }
}

TEST(SSEReader, BodyEndings) {
  struct Row {
    const char* name;
    std::string body;
    std::vector<SSEEvent> expected;
  };
  // A carriage return is dropped only when a line feed follows it directly: "\r\n" is an empty
  // line, but "data: x\r" at the end of the body keeps its "\r". The literal is split after \xFF
  // because the letter b would be read as another hex digit.
  const Row rows[] = {
      {"line feeds", "event: e\ndata: 1\n\ndata: 2\n\n", {named("e", "1"), unnamed("2")}},
      {"carriage return and line feed", "event: e\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n", {named("e", "1"), unnamed("2")}},
      {"a line of only a carriage return dispatches", "data: 1\n\r\ndata: 2\n", {unnamed("1"), unnamed("2")}},
      {"bare carriage return stays in the value", "data: a\rb\n\n", {unnamed("a\rb")}},
      {"no final empty line", "data: last\n", {unnamed("last")}},
      {"cut inside a data line", "data: 1\n\ndata: hal", {unnamed("1"), unnamed("hal")}},
      {"last line keeps its carriage return", "data: x\r", {unnamed("x\r")}},
      {"no events at all", ": just a comment\n\n", {}},
      {"empty body", "", {}},
      {"invalid UTF-8 becomes U+FFFD", "data: a\xFF" "b\xC3\n\n", {unnamed("a\xEF\xBF\xBD" "b\xEF\xBF\xBD")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readAll(row.body), row.expected);
  }
}

TEST(SSEReader, SplittingTheBodyAtAnyByteChangesNothing) {
  // The text mixes both line endings with characters of two, three and four bytes, so some cuts
  // land between "\r" and "\n" and others inside a character.
  const std::string body =
      ": comment\r\n"
      "event: content_block_delta\r\n"
      "data: {\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\r\n"
      "\r\n"
      "event: ping\n"
      "\n"
      "data: line one\n"
      "data:  \xE2\x82\xAC two\n"
      "\n"
      "data: tail";
  // The uncut read is the reference for the rest. Checking its count and first payload keeps the
  // comparisons from passing on output that is wrong in the same way everywhere.
  const auto whole = readAll(body);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0].data, "{\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}");

  // Cutting at 0 and at body.size() makes one of the two pieces empty, which must change nothing
  // either.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    SSEReader reader;
    std::vector<SSEEvent> events;
    reader.feed(std::string_view(body).substr(0, cut), events);
    reader.feed(std::string_view(body).substr(cut), events);
    reader.finish(events);
    EXPECT_EQ(events, whole);
  }
  // Small pieces spread one character over several feeds: at one byte each, the emoji takes four.
  EXPECT_EQ(readAll(body, 1), whole);
  EXPECT_EQ(readAll(body, 3), whole);
}

TEST(SSEReader, LineLongerThanTheCapFailsTheReader) {
  SSEReader reader;
  std::vector<SSEEvent> events;
  std::string chunk(1 << 20, 'x');
  ASSERT_TRUE(reader.feed("data: ok\n\ndata: ", events));
  bool accepted = true;
  // The line grows by 1 MiB a round and the loop stops at the first refusal, so the test needs a
  // cap that nine rounds exceed.
  for (int i = 0; i < 9 && accepted; ++i) accepted = reader.feed(chunk, events);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(reader.feed("\n\n", events));  // stays failed
  reader.finish(events);
  // The event completed before the failure stays, and finish adds nothing for the overlong line.
  EXPECT_EQ(events, std::vector<SSEEvent>{unnamed("ok")});

  // A long line within the cap passes, even when it arrives in one read.
  SSEReader roomy;
  std::vector<SSEEvent> big;
  // "data: " takes 6 bytes, so the line without its line feed is exactly kMaxLineBytes long: the
  // cap itself is still allowed.
  std::string line = "data: " + std::string(SSEReader::kMaxLineBytes - 6, 'y') + "\n\n";
  EXPECT_TRUE(roomy.feed(line, big));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].data.size(), SSEReader::kMaxLineBytes - 6);
}

}  // namespace
}  // namespace sse_parser_test
}  // namespace velta
