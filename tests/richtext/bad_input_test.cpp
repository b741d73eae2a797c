// Hostile and broken answers: each parses without crashing into sensible blocks.
#include <gtest/gtest.h>

#include <random>

#include "richtext/model/markdown_block_parser.h"
#include "richtext/model/markdown_input_bounds.h"
#include "richtext/model/syntax_highlighter.h"

namespace velta {
namespace bad_input_test {
namespace {

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Counts how many quotes and lists lie inside one another at the deepest point. A list item is not
// a level of its own: "> - x" is 2, one for the quote and one for the list, and a plain paragraph
// is 0.
int depth(const std::vector<MarkdownBlock>& blocks) {
  int deepest = 0;
  for (const MarkdownBlock& block : blocks) {
    int inner = depth(block.blocks);
    for (const auto& item : block.list.items) inner = std::max(inner, depth(item.blocks));
    const bool nests = block.kind == MarkdownBlock::Kind::quote || block.kind == MarkdownBlock::Kind::list;
    deepest = std::max(deepest, inner + (nests ? 1 : 0));
  }
  return deepest;
}

// Joins the text of all blocks, items and table cells without separators. That is enough to find
// out whether a word survived, but not to compare layout.
std::string allText(const std::vector<MarkdownBlock>& blocks) {
  std::string out;
  for (const MarkdownBlock& block : blocks) {
    out += block.text.plainText() + block.code + allText(block.blocks);
    for (const auto& item : block.list.items) out += allText(item.blocks);
    for (const auto& cell : block.table.header) out += cell.plainText();
    for (const auto& row : block.table.rows) {
      for (const auto& cell : row) out += cell.plainText();
    }
  }
  return out;
}

TEST(BadInput, RepairsInvalidUtf8AndNuls) {
  // The length 5 is passed because the text holds a NUL, where a plain C string would end. The
  // literal is split so that the b is not read as part of \xff.
  const auto blocks = MarkdownBlockParser::parse(std::string("a\xff" "b\0c", 5), 14);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text.plainText(), "a\uFFFDb\uFFFDc");
}

TEST(BadInput, RandomBytesParse) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::string text(2000, '\0');
    for (char& c : text) c = char(random());
    // The result is ignored: the round passes if parsing neither crashes nor throws.
    MarkdownBlockParser::parse(text, 14);
    // The highlighter gets the raw bytes, not text the parser has already repaired, so it must
    // cope with broken UTF-8 by itself.
    for (const char* language : {"swift", "html", "sql", "bash"}) SyntaxHighlighter::highlight(text, std::string(language), "textPrimary");
  }
}

TEST(BadInput, DeepNestingIsKeptAtTheDeepestLevel) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The inputs ask for 5000, 3000 and 2000 levels; each "> 1. " opens both a quote and a list.
  const Case cases[] = {
      {"quotes", repeat(">", 5000) + " deep"},
      {"bullets", repeat("- ", 3000) + "deep"},
      {"quoted lists", repeat("> 1. ", 1000) + "deep"},
  };
  for (const Case& c : cases) {
    const auto blocks = MarkdownBlockParser::parse(c.text, 14);
    EXPECT_LE(depth(blocks), MarkdownBlockParser::kMaxNesting) << c.name;
    // Limiting the depth must not drop content: text below the limit still has to appear somewhere
    // in the tree.
    EXPECT_NE(allText(blocks).find("deep"), std::string::npos) << c.name;
  }
}

TEST(BadInput, LongLinesStayWhole) {
  const std::string line = repeat("word ", 20000);
  const auto paragraph = MarkdownBlockParser::parse(line, 14);
  ASSERT_EQ(paragraph.size(), 1u);
  // 20000 copies of 5 bytes make 100000, so 99999 remain.
  EXPECT_EQ(paragraph[0].text.plainText().size(), line.size() - 1);  // the trailing space is stripped
  const auto code = MarkdownBlockParser::parse("```c\n" + line + "\n```", 14);
  ASSERT_EQ(code.size(), 1u);
  // Inside a fence the trailing space stays, because code is kept exactly as written.
  EXPECT_EQ(code[0].code, line);
  std::string joined;
  for (const auto& run : SyntaxHighlighter::highlight(code[0].code, code[0].language, "textPrimary")) joined += run.text;
  // The runs only split the code up. Joined again they must give every byte back, or the displayed
  // code would differ from the answer's.
  EXPECT_EQ(joined, line);
}

TEST(BadInput, WideTablesAndUnknownFences) {
  const auto wide = MarkdownBlockParser::parse("|" + repeat("a|", 300) + "\n|" + repeat("-|", 300) + "\n|b|\n", 14);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].table.header.size(), 300u);
  // The fence is never closed, so it runs to the end of the text.
  const auto fence = MarkdownBlockParser::parse("```no-such-language\n\"open /* never closed\n", 14);
  ASSERT_EQ(fence.size(), 1u);
  EXPECT_EQ(fence[0].language, "no-such-language");
  // For an unknown language the code stays one run, although it holds an opening quote and a
  // comment mark that could otherwise start runs of their own.
  EXPECT_EQ(SyntaxHighlighter::highlight(fence[0].code, fence[0].language, "textPrimary").size(), 1u);
}

// Since an empty expected text stands for "unchanged", a case cannot ask for empty output.
struct BoundCase {
  const char* name;
  std::string text;
  std::string expected;  // empty: unchanged
};

TEST(InputBounds, CutsOnlyThePathologicalShapes) {
  const std::string manyImages = repeat("![", kMaxImageOpeners) + "![x";
  // One column more than allowed. Escaping the row's first pipe is enough to stop it from being a
  // delimiter row, so no table begins.
  const std::string wideDelimiter = "a\n|" + repeat("-|", kMaxTableColumns + 1) + "\n";
  // Each one-cell row under the widest header adds kMaxTableColumns - 1 empty cells.
  const std::string paddedHeader =
      "|" + repeat("a|", kMaxTableColumns) + "\n|" + repeat("-|", kMaxTableColumns) + "\n";
  // The division rounds down to the rows that fit completely: with a limit of 10 cells and 4
  // columns, each row pads 3, so 3 rows fit and use 9.
  const size_t rowsWithin = kMaxTablePadding / (kMaxTableColumns - 1);
  // Only the first opener past the limit is escaped here, and a blank line starts the image count
  // afresh. For padding, a blank line goes in after the last row that fits, which ends the table
  // and leaves the two remaining rows as ordinary text.
  const BoundCase cases[] = {
      {"plain text", "# T\n\nSome ![img](x) and | pipes |\n", ""},
      {"images past the limit", manyImages, repeat("![", kMaxImageOpeners) + "!\\[x"},
      {"images counted per paragraph", repeat("![\n\n", kMaxImageOpeners + 5), ""},
      {"fenced code untouched", "```\n" + repeat("![", kMaxImageOpeners + 5) + "\n```\n", ""},
      {"too many columns", wideDelimiter, "a\n\\|" + repeat("-|", kMaxTableColumns + 1) + "\n"},
      {"padding past the limit", paddedHeader + repeat("x\n", rowsWithin + 2),
       paddedHeader + repeat("x\n", rowsWithin) + "\n" + repeat("x\n", 2)},
  };
  for (const BoundCase& c : cases) {
    // Compared as a flag: the texts are too long to print.
    EXPECT_TRUE(boundForParser(c.text) == (c.expected.empty() ? c.text : c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace bad_input_test
}  // namespace velta
