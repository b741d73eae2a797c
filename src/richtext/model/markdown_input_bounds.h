// Shapes of Markdown on which the Debian build of cmark-gfm takes more than linear time are cut
// down before it sees them, so a hostile or runaway answer cannot stall a redraw:
// - image openers ("![") that never close make every later bracket walk back over all of them:
//   past kMaxImageOpeners in one paragraph, further ones are escaped and show as typed;
// - table rows shorter than the header are padded with empty cells, so a wide header over many
//   short lines is quadratic: once a table's padding passes kMaxTablePadding its remaining lines
//   are parted from it by a blank line and show as text;
// - the table extension's work per row grows with the square of the column count: a delimiter
//   row of more than kMaxTableColumns columns starts no table, and the lines show as text.
// Fenced code is left alone. Text with neither shape comes back unchanged.
#pragma once

#include <cstddef>
#include <string>

namespace velta {

inline constexpr size_t kMaxImageOpeners = 1000;
inline constexpr size_t kMaxTablePadding = 10000;
inline constexpr size_t kMaxTableColumns = 1000;

std::string boundForParser(std::string text);

}  // namespace velta
