#include "richtext/model/markdown_view_rules.h"

#include <gtest/gtest.h>

namespace velta {
namespace {

using namespace MarkdownViewRules;
using Item = MarkdownBlock::ListItemData;

TEST(MarkdownViewRules, ListMarkers) {
  const MarkdownBlock::ListData fromNine{.ordered = true, .start = 9};
  EXPECT_EQ(ordinal(fromNine, 0), 9);
  EXPECT_EQ(ordinal(fromNine, 1), 10);
  struct Case {
    Item item;
    int64_t ordinal;
    bool ordered;
    Marker expected;
  };
  const Case cases[] = {
      {Item{}, 10, true, {.kind = Marker::Kind::number, .text = "10."}},
      {Item{}, 1, false, {.kind = Marker::Kind::bullet, .text = "\u2022"}},
      {Item{.checked = true}, 3, true, {.kind = Marker::Kind::checkbox, .checked = true}},
      {Item{.checked = false}, 1, false, {.kind = Marker::Kind::checkbox, .checked = false}},
  };
  for (const Case& c : cases) EXPECT_EQ(marker(c.item, c.ordinal, c.ordered), c.expected);
}

TEST(MarkdownViewRules, TableGeometry) {
  using A = MarkdownBlock::Alignment;
  MarkdownBlock::TableData table;
  table.alignments = {A::trailing};
  table.header.resize(2);
  EXPECT_EQ(columnCount(table), 2u);
  EXPECT_TRUE(isLastRow(table, std::nullopt));  // header only
  table.rows = {std::vector<StyledText>(1), std::vector<StyledText>(3), std::vector<StyledText>(2)};
  EXPECT_EQ(columnCount(table), 3u);
  EXPECT_EQ(columnAlignment(table, 0), A::trailing);
  EXPECT_EQ(columnAlignment(table, 2), A::leading);
  EXPECT_FALSE(isLastRow(table, std::nullopt));
  EXPECT_FALSE(isLastRow(table, 1));
  EXPECT_TRUE(isLastRow(table, 2));
  EXPECT_TRUE(rowTinted(std::nullopt));
  EXPECT_FALSE(rowTinted(0));
  EXPECT_TRUE(rowTinted(1));
  EXPECT_FALSE(rowTinted(2));
}

TEST(MarkdownViewRules, OnlyWebAndMailLinksLeave) {
  struct Case {
    const char* link;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.org", true},  {"HTTP://example.org/x", true}, {"mailto:me@example.org", true},
      {"file:///etc/passwd", false},  {"/etc/passwd", false},         {"app.desktop", false},
      {"vscode://open?x", false},     {"javascript:alert(1)", false}, {"https:", false},
      {"http:relative", false},       {"mailto:", false},             {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opensExternally(c.link), c.opens) << c.link;
}

}  // namespace
}  // namespace velta
