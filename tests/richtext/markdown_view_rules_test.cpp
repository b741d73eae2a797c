/*
 * Checks the rules a markdown view needs for list markers, tables and links. Nothing is drawn:
 * each test passes plain values to MarkdownViewRules functions and compares what comes back, so
 * the tests share no state and can run in any order. Column widths get the closest look: a table
 * of worked cases pins exact numbers, then a sweep over generated tables works out each column's
 * least width independently and holds the result to general properties.
 */
#include "richtext/model/markdown_view_rules.h"

#include <gtest/gtest.h>

namespace velta {
namespace markdown_view_rules_test {
namespace {

using namespace MarkdownViewRules;
using Item = MarkdownBlock::ListItemData;

TEST(MarkdownViewRules, ListMarkers) {
  const MarkdownBlock::ListData fromNine{.ordered = true, .start = 9};
  // The ordinal is the list's start plus the item's index, so a list starting at 9 crosses into
  // two digits at index 1.
  EXPECT_EQ(ordinal(fromNine, 0), 9);
  EXPECT_EQ(ordinal(fromNine, 1), 10);
  struct Case {
    Item item;
    int64_t ordinal;
    bool ordered;
    Marker expected;
  };
  // A checked field that is set wins over both list styles: the ordered item with ordinal 3 gets a
  // checkbox and no number text. False is not the same as unset: false gives an unchecked box,
  // unset falls back to the number or the bullet.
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
  // The widest of header and rows decides: 2 from the header alone, 3 once a row with three cells
  // exists. The single alignment entry does not limit the count.
  EXPECT_EQ(columnCount(table), 2u);
  EXPECT_TRUE(isLastRow(table, std::nullopt));  // header only
  table.rows = {std::vector<StyledText>(1), std::vector<StyledText>(3), std::vector<StyledText>(2)};
  EXPECT_EQ(columnCount(table), 3u);
  EXPECT_EQ(columnAlignment(table, 0), A::trailing);
  // Columns past the end of alignments fall back to leading; only column 0 has an entry here.
  EXPECT_EQ(columnAlignment(table, 2), A::leading);
  // std::nullopt means the header, which is last only while the table has no rows.
  EXPECT_FALSE(isLastRow(table, std::nullopt));
  EXPECT_FALSE(isLastRow(table, 1));
  EXPECT_TRUE(isLastRow(table, 2));
  EXPECT_TRUE(rowTinted(std::nullopt));
  EXPECT_FALSE(rowTinted(0));
  EXPECT_TRUE(rowTinted(1));
  EXPECT_FALSE(rowTinted(2));
}

// Column widths: named cases, then the rule's properties over a family of tables and widths.
TEST(MarkdownViewRules, TableColumnsTakeWhatTheirContentNeeds) {
  // natural is the width a column needs to avoid wrapping, minimum the width of its longest word.
  struct Case {
    const char* name;
    std::vector<int> natural;
    std::vector<int> minimum;
    int available;
    std::vector<int> widths;
  };
  // In the first case the natural widths add up to 400 in a room of 600, so each grows by half: 40
  // becomes 60. With two oversized words, 600 and 500 in a room of 400, the 80 column is served
  // first and the remaining 320 splits into 160 each.
  const Case cases[] = {
      {"everything fits: the rest shared by need", {40, 200, 160}, {40, 120, 80}, 600, {60, 300, 240}},
      {"a narrow number column keeps its width while a long one wraps", {40, 600, 100}, {40, 200, 60}, 400,
       {40, 260, 100}},
      {"two long columns share what the short one leaves", {30, 500, 500}, {30, 100, 100}, 430, {30, 200, 200}},
      {"a long word is never broken while the words fit", {40, 500, 300}, {40, 330, 60}, 430, {40, 330, 60}},
      {"words that cannot fit side by side keep their width, and the table is wider than its room",
       {300, 300}, {150, 100}, 200, {150, 100}},
      {"a word wider than the whole room takes what the others leave and alone breaks", {900, 300}, {500, 100}, 400,
       {300, 100}},
      {"two such words share what the others leave", {900, 900, 80}, {600, 500, 80}, 400, {160, 160, 80}},
      {"a checksum beside short columns: the table still fits its room", {1100, 90, 70}, {1000, 60, 50}, 700,
       {590, 60, 50}},
      {"no columns", {}, {}, 300, {}},
      {"less room than columns", {50, 50, 50}, {10, 10, 10}, 2, {2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tableColumnWidths(c.natural, c.minimum, c.available), c.widths);
  }

  for (int columns = 1; columns <= 5; ++columns) {
    for (int seed = 0; seed < 40; ++seed) {
      std::vector<int> natural;
      std::vector<int> minimum;
      for (int col = 0; col < columns; ++col) {
        const int n = 24 + (seed * 37 + col * 91 + seed * col * 13) % 700;
        natural.push_back(n);
        // The remainder is at most n - 24, so minimum stays between 24 and natural; a longest word
        // can't be wider than its whole text.
        minimum.push_back(24 + (seed * 17 + col * 53) % std::max(1, n - 23));
      }
      // A width equal to the column count leaves one point per column, the tightest room that can
      // still be filled exactly.
      for (int available : {columns, 150, 300, 450, 700, 1200}) {
        SCOPED_TRACE(::testing::Message() << columns << " columns, seed " << seed << ", width " << available);
        const std::vector<int> w = tableColumnWidths(natural, minimum, available);
        ASSERT_EQ(w.size(), natural.size());
        // A column's least width: its longest word; one wider than the room gets what the other
        // words leave when they leave a point for each such column.
        std::vector<int> least(natural.size());
        int over = 0;
        int othersLeast = 0;
        for (size_t col = 0; col < natural.size(); ++col) {
          if (minimum[col] > available) {
            ++over;
          } else {
            othersLeast += minimum[col];
          }
        }
        for (size_t col = 0; col < natural.size(); ++col) {
          const bool wider = minimum[col] > available;
          // With 400 available, 80 needed by the others and two oversized columns, each gets (400
          // - 80) / 2 = 160. If less than a point each would be left, the least width is the whole
          // room instead, as in the "less room than columns" case.
          least[col] = wider && available - othersLeast >= over ? (available - othersLeast) / over
                                                                : std::min(minimum[col], available);
        }
        int sum = 0;
        int naturalSum = 0;
        int minimumSum = 0;
        for (int col = 0; col < columns; ++col) {
          EXPECT_GE(w[size_t(col)], 1);
          sum += w[size_t(col)];
          naturalSum += natural[size_t(col)];
          minimumSum += least[size_t(col)];
        }
        // The room is used whole, or the words are too wide for it and the table scrolls.
        if (minimumSum <= available) {
          EXPECT_EQ(sum, available);
        } else {
          EXPECT_EQ(sum, minimumSum);
        }
        for (size_t col = 0; col < natural.size(); ++col) {
          EXPECT_GE(w[col], least[col]) << "column " << col << " breaks a word";
          if (naturalSum <= available) {
            EXPECT_GE(w[col], natural[col]) << "column " << col << " wraps with room to spare";
          }
          // A column that wraps is not narrower than another, unless that one's longest word needs it.
          if (minimumSum <= available && w[col] < natural[col]) {
            for (size_t other = 0; other < natural.size(); ++other) {
              // The extra point allows for whole-number shares, where equal columns can differ by
              // one.
              EXPECT_LE(w[other], std::max(w[col], least[other]) + 1) << "column " << other << " beside " << col;
            }
          }
        }
      }
    }
  }
}

TEST(MarkdownViewRules, OnlyWebAndMailLinksLeave) {
  struct Case {
    const char* link;
    bool opens;
  };
  // A scheme alone is not enough: "https:" and "mailto:" have nothing after them, and
  // "http:relative" lacks the slashes. The scheme's case does not matter.
  const Case cases[] = {
      {"https://example.org", true},  {"HTTP://example.org/x", true}, {"mailto:me@example.org", true},
      {"file:///etc/passwd", false},  {"/etc/passwd", false},         {"app.desktop", false},
      {"vscode://open?x", false},     {"javascript:alert(1)", false}, {"https:", false},
      {"http:relative", false},       {"mailto:", false},             {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opensExternally(c.link), c.opens) << c.link;
}

}  // namespace
}  // namespace markdown_view_rules_test
}  // namespace velta
