// The rules the Markdown views follow that need no drawing: list numbering and markers, table
// geometry and tint, and which links may leave the app. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/model/markdown_block.h"

namespace velta::MarkdownViewRules {

// The list's start plus the item's position from 0.
int64_t ordinal(const MarkdownBlock::ListData& list, size_t index);

struct Marker {
  enum class Kind { checkbox, number, bullet };
  Kind kind = Kind::bullet;
  bool checked = false;  // checkbox only
  std::string text;      // "3." or "•"; empty for a checkbox
  bool operator==(const Marker&) const = default;
};

// A task item shows a checkbox, also in an ordered list; else an ordered list its number, else "•".
Marker marker(const MarkdownBlock::ListItemData& item, int64_t ordinal, bool ordered);

// The larger of the header's cell count and the longest row's.
size_t columnCount(const MarkdownBlock::TableData& table);

// The width of each table column for a table `available` points wide. `natural` is what each
// column's widest cell needs on one line, `minimum` its longest word (code may break after its
// separators); both include the padding. Columns that fit take what they need, up to a fair share
// of the width the others leave; only the columns that cannot fit wrap, and no word breaks while
// the longest words fit side by side. Width left over goes to the columns in proportion to their
// need. A word wider than the whole room breaks: its column takes what the other columns' longest
// words leave (shared among such columns). The widths add up to `available`, unless the longest
// words cannot fit side by side: then each column takes its longest word (at most `available`)
// and the table is wider than its room.
std::vector<int> tableColumnWidths(const std::vector<int>& natural, const std::vector<int>& minimum, int available);

// The delimiter row's alignment of the column; leading past its end.
MarkdownBlock::Alignment columnAlignment(const MarkdownBlock::TableData& table, size_t column);

// `bodyRow` is none for the header. The header is tinted, and every second body row (1, 3, ...).
bool rowTinted(std::optional<size_t> bodyRow);
bool isLastRow(const MarkdownBlock::TableData& table, std::optional<size_t> bodyRow);

// Only web and mail links are handed to the desktop; others (files, desktop entries, custom
// schemes, relative references) stay inert.
bool opensExternally(std::string_view link);

}  // namespace velta::MarkdownViewRules
