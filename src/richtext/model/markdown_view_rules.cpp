#include "richtext/model/markdown_view_rules.h"

#include <algorithm>
#include <cctype>

namespace velta::MarkdownViewRules {

int64_t ordinal(const MarkdownBlock::ListData& list, size_t index) { return list.start + int64_t(index); }

Marker marker(const MarkdownBlock::ListItemData& item, int64_t ordinal, bool ordered) {
  if (item.checked) return Marker{.kind = Marker::Kind::checkbox, .checked = *item.checked};
  if (ordered) return Marker{.kind = Marker::Kind::number, .text = std::to_string(ordinal) + "."};
  return Marker{.kind = Marker::Kind::bullet, .text = "\u2022"};
}

size_t columnCount(const MarkdownBlock::TableData& table) {
  size_t count = table.header.size();
  for (const auto& row : table.rows) count = std::max(count, row.size());
  return count;
}

MarkdownBlock::Alignment columnAlignment(const MarkdownBlock::TableData& table, size_t column) {
  return column < table.alignments.size() ? table.alignments[column] : MarkdownBlock::Alignment::leading;
}

bool rowTinted(std::optional<size_t> bodyRow) { return !bodyRow || *bodyRow % 2 == 1; }

bool isLastRow(const MarkdownBlock::TableData& table, std::optional<size_t> bodyRow) {
  if (!bodyRow) return table.rows.empty();
  return *bodyRow + 1 == table.rows.size();
}

bool opensExternally(std::string_view link) {
  const size_t colon = link.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(link.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme == "mailto") return colon + 1 < link.size();
  // A web link names its host.
  return (scheme == "http" || scheme == "https") && link.substr(colon + 1).starts_with("//") && link.size() > colon + 3;
}

}  // namespace velta::MarkdownViewRules
