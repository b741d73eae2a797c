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

namespace {

// Shares `extra` out in proportion to `weights` (evenly when they are all 0), the rounding's
// remainder one point each to the first columns.
void shareOut(std::vector<int>& widths, const std::vector<int>& weights, int extra) {
  if (widths.empty() || extra <= 0) return;
  int64_t total = 0;
  for (int weight : weights) total += std::max(weight, 0);
  int given = 0;
  for (size_t c = 0; c < widths.size(); ++c) {
    const int share = total > 0 ? static_cast<int>(int64_t(extra) * std::max(weights[c], 0) / total)
                                : extra / static_cast<int>(widths.size());
    widths[c] += share;
    given += share;
  }
  for (size_t c = 0; given < extra; c = (c + 1) % widths.size(), ++given) ++widths[c];
}

}  // namespace

std::vector<int> tableColumnWidths(const std::vector<int>& natural, const std::vector<int>& minimum, int available) {
  const size_t count = natural.size();
  if (count == 0) return {};
  available = std::max(available, 1);
  std::vector<int> need(count);
  std::vector<int> least(count);
  int64_t needed = 0;
  int64_t leastTotal = 0;
  for (size_t c = 0; c < count; ++c) {
    need[c] = std::max(natural[c], 1);
    least[c] = std::clamp(c < minimum.size() ? minimum[c] : 1, 1, std::min(need[c], available));
    needed += need[c];
  }
  // A word wider than the whole table's room cannot be read whole anyway: it alone breaks, in
  // what the other columns' longest words leave, so the table still fits its room.
  int64_t othersLeast = 0;
  int64_t over = 0;
  for (size_t c = 0; c < count; ++c) {
    if (c < minimum.size() && minimum[c] > available && need[c] > available)
      ++over;
    else
      othersLeast += least[c];
  }
  const int64_t left = available - othersLeast;
  for (size_t c = 0; c < count; ++c) {
    if (over > 0 && left >= over && c < minimum.size() && minimum[c] > available && need[c] > available)
      least[c] = static_cast<int>(left / over);
    leastTotal += least[c];
  }
  std::vector<int> widths(count, 1);
  if (needed <= available) {
    widths = need;
    shareOut(widths, need, available - static_cast<int>(needed));
    return widths;
  }
  // Even the longest words do not fit side by side: the table is wider than its room and scrolls.
  if (leastTotal > available) return least;
  // The fair share: the highest level at which the columns, each held between its longest word
  // and its whole line, still fit.
  auto used = [&](int level) {
    int64_t sum = 0;
    for (size_t c = 0; c < count; ++c) sum += std::clamp(level, least[c], need[c]);
    return sum;
  };
  int low = 0;
  int high = *std::max_element(need.begin(), need.end());
  while (low < high) {
    const int mid = low + (high - low + 1) / 2;
    if (used(mid) <= available)
      low = mid;
    else
      high = mid - 1;
  }
  int64_t total = 0;
  for (size_t c = 0; c < count; ++c) {
    widths[c] = std::clamp(low, least[c], need[c]);
    total += widths[c];
  }
  // What the level's rounding left goes to the columns still short of their line.
  for (size_t c = 0; total < available && c < count; ++c) {
    if (widths[c] < need[c]) {
      ++widths[c];
      ++total;
    }
  }
  return widths;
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
