// Turning raw pipe pieces into lines and capped captures.
#include "exec/output_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "exec/capped_text.h"
#include "tools/chunk_printing.h"

namespace velta {
namespace output_collector_test {
namespace {

using Kind = ToolOutputChunk::Kind;

// One read from a pipe: raw bytes that may stop in the middle of a line or of a multi-byte
// character, so a case sets where the reads fall as well as what they hold.
struct Piece {
  OutputStream stream;
  std::string bytes;
};

Piece out(std::string bytes) { return {OutputStream::standardOutput, std::move(bytes)}; }
Piece err(std::string bytes) { return {OutputStream::standardError, std::move(bytes)}; }

struct LineCase {
  const char* name;
  std::vector<Piece> pieces;
  std::vector<ToolOutputChunk> chunks;  // batches, compared line by line
  // Line breaks stay as they were read while invalid bytes are already replaced: "a\r\nb" keeps
  // its carriage return here although the chunks are "a" and "b". Bytes sent to standard error are
  // not part of it.
  std::string stdoutCapture;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of bytes, some of which are NUL or invalid UTF-8.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class OutputLines : public ::testing::TestWithParam<LineCase> {};

// The limit of 1000 is far above every case's input, so no line goes out in pieces and
// wasTruncated must stay false. finish() has to come before the comparison, because unfinished
// lines and held batches only go out then.
TEST_P(OutputLines, SplitsDecodesAndCaptures) {
  const LineCase& c = GetParam();
  std::vector<ToolOutputChunk> chunks;
  OutputCollector collector(1000, [&](const ToolOutputChunk& chunk) { chunks.push_back(chunk); });
  for (const auto& piece : c.pieces) collector.consume(piece.bytes, piece.stream);
  CollectedOutput result = collector.finish();
  EXPECT_EQ(linesOf(chunks), c.chunks);
  EXPECT_EQ(result.stdout_, c.stdoutCapture);
  EXPECT_FALSE(result.wasTruncated);
}

ToolOutputChunk o(std::string text) { return ToolOutputChunk::ofStdout(std::move(text)); }
ToolOutputChunk e(std::string text) { return ToolOutputChunk::ofStderr(std::move(text)); }

// In the last case "e1\n" completes a line and leaves "e" waiting; "2" extends it to "e2", while
// "o" and "1\no2" give "o1" and leave "o2". At the end the rest of standard output goes first, so
// "o2" precedes "e2" although "e" was read earlier. Literals such as "\xFF" "b\n" are split
// because a hex escape would otherwise swallow the following b, and strings with NUL bytes pass
// their length because the plain constructor would stop at the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputLines,
    ::testing::Values(
        LineCase{"LastLineWithoutLineFeedComesAtTheEnd", {out("a\nb")}, {o("a"), o("b")}, "a\nb"},
        LineCase{"EmptyLinesAreEmptyChunks", {out("\n\n")}, {o(""), o("")}, "\n\n"},
        LineCase{"LineAcrossReads", {out("hel"), out("lo\nwor"), out("ld")}, {o("hello"), o("world")},
                 "hello\nworld"},
        LineCase{"CarriageReturnBeforeLineFeedIsPartOfTheBreak", {out("a\r\nb\r\n")}, {o("a"), o("b")},
                 "a\r\nb\r\n"},
        LineCase{"CarriageReturnAndLineFeedInSeparateReads", {out("a\r"), out("\nb")}, {o("a"), o("b")},
                 "a\r\nb"},
        LineCase{"LoneCarriageReturnStaysInTheLine", {out("50%\r100%\n")}, {o("50%\r100%")}, "50%\r100%\n"},
        LineCase{"NulBytesStayInTheLine", {out(std::string("a\0b\n\0", 5))},
                 {o(std::string("a\0b", 3)), o(std::string("\0", 1))}, std::string("a\0b\n\0", 5)},
        LineCase{"TwoByteCharacterSplitBetweenReads", {out("caf\xC3"), out("\xA9\n")}, {o("caf\xC3\xA9")},
                 "caf\xC3\xA9\n"},
        LineCase{"FourByteCharacterSplitThreeWays", {out("\xF0\x9F"), out("\x98"), out("\x80!")},
                 {o("\xF0\x9F\x98\x80!")}, "\xF0\x9F\x98\x80!"},
        LineCase{"InvalidByteBecomesReplacement", {out("a\xFF" "b\n")}, {o("a\xEF\xBF\xBD" "b")},
                 "a\xEF\xBF\xBD" "b\n"},
        LineCase{"BrokenSequenceThenAscii", {out("\xE2\x82"), out("A\n")}, {o("\xEF\xBF\xBD" "A")},
                 "\xEF\xBF\xBD" "A\n"},
        LineCase{"CharacterIncompleteAtTheEnd", {out("x\xE2\x82")}, {o("x\xEF\xBF\xBD")}, "x\xEF\xBF\xBD"},
        LineCase{"StreamsKeepTheirOwnBuffersAndFlushOutputFirst",
                 {err("e1\ne"), out("o"), err("2"), out("1\no2")}, {e("e1"), o("o1"), o("o2"), e("e2")},
                 "o1\no2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit of 5 holds for each capture apart. Standard output got "abcdef" and keeps "abcde"
// without a note, standard error fits with "12", and the combined text "abc12def" is cut after
// "abc12" and then gets the note. The null callback shows that capturing works without a listener.
TEST(OutputCapture, CombinedKeepsReadOrderAndOnlyItGetsTheNote) {
  OutputCollector collector(5, nullptr);
  collector.consume("abc", OutputStream::standardOutput);
  collector.consume("12", OutputStream::standardError);
  collector.consume("def", OutputStream::standardOutput);
  CollectedOutput result = collector.finish();
  EXPECT_EQ(result.stdout_, "abcde");
  EXPECT_EQ(result.stderr_, "12");
  EXPECT_EQ(result.combinedOutput, "abc12" + OutputCollector::truncationNote(5));
  EXPECT_TRUE(result.wasTruncated);
}

// With a limit of 4, "ab" and "cd" reach it and go out as "abcd"; the line feed that follows only
// closes that line. "abc\r" also reaches it, but the carriage return is held back, since the next
// read may make it part of a line break. "xy" waits as a batch until "12345" passes the limit, and
// both leave in one chunk.
TEST(OutputCapture, LineWithoutEndGoesOutInPiecesOfTheLimit) {
  std::vector<ToolOutputChunk> chunks;
  OutputCollector collector(4, [&](const ToolOutputChunk& chunk) { chunks.push_back(chunk); });
  for (const char* piece : {"ab", "cd", "\n", "abc\r", "\n", "xy\n", "12345", "6"}) {
    collector.consume(piece, OutputStream::standardOutput);
  }
  collector.finish();
  EXPECT_EQ(linesOf(chunks), (std::vector<ToolOutputChunk>{o("abcd"), o("abc"), o("xy"), o("12345"), o("6")}));
  // A piece ends its chunk, marked as continuing; an empty rest is no line of its own.
  EXPECT_EQ(chunks, (std::vector<ToolOutputChunk>{{Kind::stdout_, "abcd", true},
                                                  {Kind::stdout_, "abc", true},
                                                  {Kind::stdout_, "xy\n12345", true},
                                                  o("6")}));
}

// 50 MB without a line feed: it goes out in pieces of the limit, never held whole.
TEST(OutputCapture, FiftyMegabyteLineGoesOutInBoundedPieces) {
  // The total is no multiple of the read size, so the last read is shorter: 762 full reads and one
  // of 61,568 bytes. Three reads make 196,608 bytes, still under the limit, and the fourth makes
  // 262,144, which stays below the bound of limit plus one read checked at the end.
  constexpr size_t kLimit = 200000, kTotal = 50'000'000, kRead = 65536;
  size_t streamed = 0, chunks = 0, continuing = 0, largest = 0;
  bool lastContinues = true;
  // Only counters are kept, so the test itself does not hold the 50 MB either.
  OutputCollector collector(kLimit, [&](const ToolOutputChunk& chunk) {
    streamed += chunk.text.size();
    ++chunks;
    continuing += chunk.lastLineContinues;
    lastContinues = chunk.lastLineContinues;
    largest = std::max(largest, chunk.text.size());
  });
  std::string piece(kRead, 'a');
  for (size_t sent = 0; sent < kTotal; sent += kRead) {
    collector.consume(std::string_view(piece).substr(0, std::min(kRead, kTotal - sent)), OutputStream::standardOutput);
  }
  CollectedOutput result = collector.finish();
  EXPECT_EQ(streamed, kTotal);
  EXPECT_LT(largest, kLimit + kRead);
  // Each piece but the last is marked as continuing; the last is the rest that finish() sends, and
  // it ends the line.
  EXPECT_EQ(continuing, chunks - 1);
  EXPECT_FALSE(lastContinues);
  EXPECT_EQ(result.stdout_.size(), kLimit);
}

TEST(OutputBatches, ManyLinesGoOutTogetherCutAtLineEnds) {
  std::string text;
  std::vector<ToolOutputChunk> expected;
  for (int i = 0; i < 20000; ++i) {
    std::string line = "line " + std::to_string(i) + (i % 7 == 0 ? " with more words in it" : "");
    text += line + "\n";
    expected.push_back(o(line));
  }
  // Reads of 1000 bytes cut lines at arbitrary places, and the batches must still end at line
  // ends. The limit of 100 is above the longest line, so no line is sent in pieces.
  std::vector<ToolOutputChunk> chunks;
  OutputCollector collector(100, [&](const ToolOutputChunk& chunk) { chunks.push_back(chunk); });
  for (size_t at = 0; at < text.size(); at += 1000) collector.consume(text.substr(at, 1000), OutputStream::standardOutput);
  collector.finish();
  EXPECT_EQ(linesOf(chunks), expected);
  ASSERT_GT(chunks.size(), 2u);
  // The last chunk is left out, as finish() sends whatever remains, however small. The assertion
  // above makes sure that at least two full batches are checked.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) {
    // Full, and over by less than one line.
    EXPECT_GE(chunks[i].text.size(), OutputCollector::kBatchBytes);
    EXPECT_LT(chunks[i].text.size(), OutputCollector::kBatchBytes + 40);
    EXPECT_FALSE(chunks[i].lastLineContinues);
  }
}

// "e1" closes the batch "o1\no2", "e2" joins "e1" although it came in a read of its own, and "o3"
// closes that batch in turn. This keeps the order between the streams visible to the listener.
TEST(OutputBatches, ALineOfTheOtherStreamEndsTheBatch) {
  std::vector<ToolOutputChunk> chunks;
  OutputCollector collector(100, [&](const ToolOutputChunk& chunk) { chunks.push_back(chunk); });
  for (const Piece& piece : {out("o1\no2\n"), err("e1\n"), err("e2\n"), out("o3\n"), err("e3")}) {
    collector.consume(piece.bytes, piece.stream);
  }
  collector.finish();
  EXPECT_EQ(chunks, (std::vector<ToolOutputChunk>{o("o1\no2"), e("e1\ne2"), o("o3"), e("e3")}));
}

TEST(OutputBatches, AHeldBatchGoesOutWhenItsTimeIsDue) {
  using namespace std::chrono_literals;
  std::vector<ToolOutputChunk> chunks;
  OutputCollector collector(100, [&](const ToolOutputChunk& chunk) { chunks.push_back(chunk); });
  // Time is passed in rather than read from a clock, so the test needs no sleeping. The age counts
  // from the first held line: "b" arriving 2 ms later does not move the due time.
  const OutputCollector::TimePoint start{};
  EXPECT_EQ(collector.batchDue(), std::nullopt);
  collector.consume("a\n", OutputStream::standardOutput, start);
  collector.consume("b\nc", OutputStream::standardOutput, start + 2ms);
  EXPECT_EQ(collector.batchDue(), start + OutputCollector::kBatchAge);
  collector.sendDueBatch(start + OutputCollector::kBatchAge - 1ms);
  EXPECT_TRUE(chunks.empty());
  collector.sendDueBatch(start + OutputCollector::kBatchAge);
  EXPECT_EQ(chunks, std::vector<ToolOutputChunk>{o("a\nb")});
  EXPECT_EQ(collector.batchDue(), std::nullopt) << "an unfinished line is held, not batched";
  collector.finish();
  EXPECT_EQ(chunks.back(), o("c"));
}

// Thousands are rounded down, so 999 shows as 0KB and 1999 as 1KB.
TEST(OutputCapture, TruncationNoteCountsWholeThousands) {
  EXPECT_EQ(OutputCollector::truncationNote(200000),
            "\n\u2026 [output truncated at 200KB \u2014 full stream was shown live]");
  EXPECT_THAT(OutputCollector::truncationNote(999), ::testing::HasSubstr(" at 0KB "));
  EXPECT_THAT(OutputCollector::truncationNote(1999), ::testing::HasSubstr(" at 1KB "));
}

// append() tells whether everything given so far fitted: "abc" fills the three places, an empty
// piece needs none, and "d" is dropped.
TEST(CappedTextTest, ReachingTheLimitExactlyIsNoCutButTheNextPieceIs) {
  CappedText text(3);
  EXPECT_TRUE(text.append("abc"));
  EXPECT_TRUE(text.append(""));
  EXPECT_FALSE(text.append("d"));
  EXPECT_EQ(text.text(), "abc");
}

TEST(CappedTextTest, CountsCharactersThatSpanPieces) {
  // A combining accent joins the letter before it, across pieces; so does LF after CR.
  CappedText accent(3);
  EXPECT_TRUE(accent.append("ae"));
  EXPECT_FALSE(accent.append("\xCC\x81xy"));
  EXPECT_EQ(accent.text(), "ae\xCC\x81x");
  EXPECT_EQ(accent.characterCount(), 3u);

  CappedText lineBreak(3);
  EXPECT_TRUE(lineBreak.append("a\r"));
  EXPECT_FALSE(lineBreak.append("\nbc"));
  EXPECT_EQ(lineBreak.text(), "a\r\nb");
}

TEST(CappedTextTest, CutsByCharactersNotBytes) {
  CappedText text(3);
  // The kept text is seven bytes but three characters: two bytes, four bytes and one. A limit by
  // bytes would have cut inside the second character.
  EXPECT_FALSE(text.append("\xC3\xA9\xF0\x9F\x98\x80" "bc"));
  EXPECT_EQ(text.text(), "\xC3\xA9\xF0\x9F\x98\x80" "b");
}

}  // namespace
}  // namespace output_collector_test
}  // namespace velta
