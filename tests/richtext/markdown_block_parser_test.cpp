/*
 * Checks the markdown parser's block trees, inline styles, tables, result cache and URL test.
 * Block cases are flattened by describe into one line of kinds, ids and text, while inline cases
 * compare styled runs field by field. The parser is called through static functions that share one
 * cache across tests, so tests that count entries or need a fresh parse clear it first. The last
 * cache test also calls the parser from several threads at once.
 */
#include "richtext/model/markdown_block_parser.h"

#include <gtest/gtest.h>

#include <thread>

namespace velta {
namespace markdown_block_parser_test {
namespace {

using Kind = MarkdownBlock::Kind;

// Declared ahead because the two overloads call each other: a quote or list item holds a vector of
// blocks.
std::string describe(const std::vector<MarkdownBlock>& blocks);

// Writes one block as its kind, "#" and id, then its content, with children in braces: "- a"
// becomes "ul#1{item#2{p#3'a'}}". Tables and rules show only kind and id, so table cells need
// their own test.
std::string describe(const MarkdownBlock& block) {
  const std::string id = "#" + std::to_string(block.id);
  switch (block.kind) {
    case Kind::paragraph: return "p" + id + "'" + block.text.plainText() + "'";
    case Kind::heading: return "h" + std::to_string(block.level) + id + "'" + block.text.plainText() + "'";
    case Kind::code: return "code" + id + (block.language ? "(" + *block.language + ")" : "") + "'" + block.code + "'";
    case Kind::quote: return "quote" + id + "{" + describe(block.blocks) + "}";
    case Kind::list: {
      std::string out = (block.list.ordered ? "ol" + std::to_string(block.list.start) : std::string("ul")) + id + "{";
      for (const auto& item : block.list.items) {
        out += "item#" + std::to_string(item.id);
        // The mark is optional: a plain item prints nothing, which keeps it apart from an open
        // task's "[ ]".
        if (item.checked) out += *item.checked ? "[x]" : "[ ]";
        out += "{" + describe(item.blocks) + "}";
      }
      return out + "}";
    }
    case Kind::table: return "table" + id;
    case Kind::thematicBreak: return "hr" + id;
  }
  // The switch has no default, so a compiler can warn when a new kind is not handled; this line
  // serves only values outside the enum.
  return "?";
}

std::string describe(const std::vector<MarkdownBlock>& blocks) {
  std::string out;
  for (const MarkdownBlock& block : blocks) out += (out.empty() ? "" : " ") + describe(block);
  return out;
}

// The name becomes part of the test's name, so it must be unique within its table and use only
// letters, digits and underscores.
struct BlockCase {
  const char* name;
  const char* markdown;
  const char* expected;
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the
// struct's bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockTable : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, KindsAndIds) {
  EXPECT_EQ(describe(MarkdownBlockParser::parse(GetParam().markdown, 14)), GetParam().expected);
}

// Ids start at 1 and are given to a parent before its children: a list takes 1, its first item 2,
// that item's paragraph 3 and the next item 4. A paragraph holding only an empty image is left out
// but still uses up an id, so the block after it gets 2.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockTable,
    ::testing::Values(
        BlockCase{"empty", "", ""},
        BlockCase{"blank_lines", "\n\n  \n", ""},
        BlockCase{"heading_and_paragraph", "# Title\n\nBody", "h1#1'Title' p#2'Body'"},
        BlockCase{"fenced_code", "```swift\nlet x = 1\n```", "code#1(swift)'let x = 1'"},
        BlockCase{"fence_keeps_blank_last_line", "```\na\n\n```", "code#1'a\n'"},
        BlockCase{"indented_code_has_no_language", "    x\n", "code#1'x'"},
        BlockCase{"html_block_is_code", "<div>\n\nafter", "code#1(html)'<div>' p#2'after'"},
        BlockCase{"quote_ids", "> a\n>\n> b\n\nc", "quote#1{p#2'a' p#3'b'} p#4'c'"},
        BlockCase{"ordered_from_three", "3. a\n4. b", "ol3#1{item#2{p#3'a'}item#4{p#5'b'}}"},
        BlockCase{"bullet_starts_at_one", "- a", "ul#1{item#2{p#3'a'}}"},
        BlockCase{"task_items", "- [x] done\n- [ ] open\n- plain",
                  "ul#1{item#2[x]{p#3'done'}item#4[ ]{p#5'open'}item#6{p#7'plain'}}"},
        BlockCase{"empty_image_paragraph_draws_an_id", "![]()\n\nnext", "p#2'next'"},
        BlockCase{"thematic_break", "a\n\n---\n\nb", "p#1'a' hr#2 p#3'b'"},
        BlockCase{"table", "| a | b |\n|---|---|\n| 1 | 2 |", "table#1"},
        BlockCase{"soft_and_hard_breaks", "a\nb  \nc\\\nd", "p#1'a b\nc\nd'"},
        BlockCase{"smart_quotes", "\"hi\" it's", "p#1'\u201Chi\u201D it\u2019s'"},
        BlockCase{"inline_html_literal", "<b>x</b>", "p#1'<b>x</b>'"},
        BlockCase{"bare_address_not_linked", "see www.example.com", "p#1'see www.example.com'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Returns the first run of the first block without checking that it is the only one. The reference
// points into the caller's vector, which must outlive it; with no run, the shared default makes
// the comparison fail instead of crashing.
const StyledRun& onlyRun(const std::vector<MarkdownBlock>& blocks) {
  static const StyledRun none;
  if (blocks.empty() || blocks[0].text.runs.empty()) return none;
  return blocks[0].text.runs[0];
}

TEST(MarkdownInline, HeadingFonts) {
  const auto h1 = MarkdownBlockParser::parse("# A", 10);
  EXPECT_EQ(onlyRun(h1).font, (FontSpec{.size = 15.5, .weight = FontWeight::semibold}));
  const auto h4 = MarkdownBlockParser::parse("#### A", 10);
  EXPECT_EQ(onlyRun(h4).font, (FontSpec{.size = 10.5, .weight = FontWeight::semibold}));
  // A code span in a heading keeps the body's size; a link carries the heading font.
  const auto mixed = MarkdownBlockParser::parse("## `c` [l](https://x.org)", 10);
  // The runs are the code span, the space and the link. Asserting the count first keeps the
  // indexing below within bounds.
  ASSERT_EQ(mixed[0].text.runs.size(), 3u);
  // The code size is the body size less one, 10 - 1 = 9, not the heading's 13.5 less one.
  EXPECT_EQ(mixed[0].text.runs[0].font, (FontSpec{.size = 9, .monospaced = true}));
  EXPECT_EQ(mixed[0].text.runs[2].font, (FontSpec{.size = 13.5, .weight = FontWeight::semibold}));
  EXPECT_EQ(mixed[0].text.runs[2].foreground, TextColor::accent);
}

// The font size is part of each case because one of them needs a body size close to the lower
// limit.
struct InlineCase {
  const char* name;
  const char* markdown;
  double fontSize;
  StyledText expected;
};

void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }

class InlineTable : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineTable, Runs) {
  const auto blocks = MarkdownBlockParser::parse(GetParam().markdown, GetParam().fontSize);
  ASSERT_FALSE(blocks.empty());
  // Only the first block is compared, so each case's markdown should form a single block.
  EXPECT_EQ(blocks[0].text, GetParam().expected);
}

const FontSpec body{.size = 14};
FontSpec with(bool bold, bool italic) { return FontSpec{.size = 14, .bold = bold, .italic = italic}; }
// The accent colour is set even when link is empty: text whose target is unusable still looks like
// a link but leads nowhere.
StyledRun linked(std::string text, std::optional<std::string> link) {
  return StyledRun{.text = std::move(text), .font = body, .foreground = TextColor::accent, .link = std::move(link)};
}

// Code is one smaller than the body but at least 1: 14 gives 13, while 1.5 would give 0.5 and is
// raised to 1. Neighbouring runs of equal style are not merged, so inline HTML makes four runs. An
// image becomes a link to its source, showing the alt text or, without one, the source.
INSTANTIATE_TEST_SUITE_P(
    Styles, InlineTable,
    ::testing::Values(
        InlineCase{"emphasis_nests", "*a **b***", 14,
                   {{{.text = "a ", .font = with(false, true)}, {.text = "b", .font = with(true, true)}}}},
        InlineCase{"code_in_strong_not_bold", "**`c`**", 14,
                   {{{.text = "c", .font = {.size = 13, .monospaced = true}, .background = TextColor::surfaceSecondary}}}},
        InlineCase{"code_size_at_least_one", "`c`", 1.5,
                   {{{.text = "c", .font = {.size = 1, .monospaced = true}, .background = TextColor::surfaceSecondary}}}},
        InlineCase{"link", "[a](https://x.org/p?q=1#f)", 14, {{linked("a", "https://x.org/p?q=1#f")}}},
        InlineCase{"link_not_a_url_reference", "[a](<b c>)", 14, {{linked("a", std::nullopt)}}},
        InlineCase{"autolink_in_brackets", "<https://x.org>", 14, {{linked("https://x.org", "https://x.org")}}},
        InlineCase{"image_alt", "![alt](https://x.org/i.png)", 14, {{linked("alt", "https://x.org/i.png")}}},
        InlineCase{"image_without_alt_shows_source", "![](i.png)", 14, {{linked("i.png", "i.png")}}},
        InlineCase{"strikethrough", "~~s~~", 14, {{{.text = "s", .font = body, .strikethrough = true}}}},
        InlineCase{"html_inline_is_text", "a <i>b</i>", 14,
                   {{{.text = "a ", .font = body}, {.text = "<i>", .font = body}, {.text = "b", .font = body},
                     {.text = "</i>", .font = body}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownTable, AlignmentsWeightsAndRaggedRows) {
  const auto blocks = MarkdownBlockParser::parse("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 |\n| 1 | 2 | 3 | 4 |", 14);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& table = blocks[0].table;
  using A = MarkdownBlock::Alignment;
  // The colons in the delimiter row set the alignment; a column without any, like the fourth, is
  // leading.
  EXPECT_EQ(table.alignments, (std::vector<A>{A::leading, A::center, A::trailing, A::leading}));
  ASSERT_EQ(table.header.size(), 4u);
  EXPECT_EQ(table.header[0].runs[0].font.weight, FontWeight::medium);
  ASSERT_EQ(table.rows.size(), 2u);
  // Read from the full second row, because the short first row's fourth cell is empty and has no
  // run to look at.
  EXPECT_EQ(table.rows[1][3].runs[0].font.weight, FontWeight::regular);
  // The library pads short rows to the column count; each row keeps what it is given.
  EXPECT_EQ(table.rows[0].size(), 4u);
  EXPECT_TRUE(table.rows[0][3].empty());
}

TEST(MarkdownCache, FontSizesAndBound) {
  // Entries left by earlier tests would upset the exact counts below.
  MarkdownBlockParser::clearCache();
  const auto at14 = MarkdownBlockParser::parse("text", 14);
  MarkdownBlockParser::parse("text", 15);
  // The font size is part of the key, as it is built into the runs: the same text at 14 and 15
  // takes two entries, and asking for 14 again adds none.
  EXPECT_EQ(MarkdownBlockParser::cachedEntryCount(), 2u);
  EXPECT_EQ(MarkdownBlockParser::parse("text", 14), at14);
  EXPECT_EQ(MarkdownBlockParser::cachedEntryCount(), 2u);

  MarkdownBlockParser::clearCache();
  for (size_t i = 0; i < MarkdownBlockParser::kCacheLimit; ++i) MarkdownBlockParser::parse("t" + std::to_string(i), 14);
  // The count is written out, so changing the limit means changing this test as well.
  EXPECT_EQ(MarkdownBlockParser::cachedEntryCount(), 33u);
  MarkdownBlockParser::parse("the 34th", 14);
  // A full cache is emptied as a whole before the new entry goes in, so 33 entries become 1 rather
  // than staying at 33.
  EXPECT_EQ(MarkdownBlockParser::cachedEntryCount(), 1u);
}

TEST(MarkdownCache, ConcurrentCallersGetEqualResults) {
  const std::string text = "# T\n\n- a\n- b\n\n```py\nx\n```\n";
  MarkdownBlockParser::clearCache();
  const auto expected = MarkdownBlockParser::parse(text, 13);
  // Cleared again so that the threads do not simply find the expected result ready.
  MarkdownBlockParser::clearCache();
  // Sized before the threads start. Each thread writes only its own slot and the vector never
  // grows, so the results need no lock.
  std::vector<std::vector<MarkdownBlock>> results(8);
  {
    // The inner scope ends before the results are read: each jthread joins when it is destroyed,
    // so all slots are filled by then.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        // Forty different texts are more than the cache holds, so it is emptied while other
        // threads are still using it.
        for (int round = 0; round < 40; ++round) MarkdownBlockParser::parse(text + std::to_string(round), 13);
        results[t] = MarkdownBlockParser::parse(text, 13);
      });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

struct UrlCase {
  const char* text;
  bool valid;
};

TEST(UrlReference, Table) {
  // Relative paths and bare fragments count as references, but empty text does not. A percent sign
  // needs two hex digits, so "a%20b" passes and "a%2" fails. A scheme cannot start with a digit, a
  // second "#" is refused, and non-ASCII letters have to be percent-encoded.
  const UrlCase cases[] = {
      {"https://example.org/a?b=c#d", true}, {"mailto:a@b.org", true}, {"relative/path", true},
      {"#frag", true},  {"http://[::1]:80/", true}, {"a%20b", true}, {"", false}, {"a b", false},
      {"a%2", false},   {"1http://x", false}, {"http://x/<y>", false}, {"caf\u00e9", false}, {"a#b#c", false},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(MarkdownBlockParser::isUrlReference(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace markdown_block_parser_test
}  // namespace velta
