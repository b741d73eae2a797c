/*
 * Copies Markdown text line by line, inserting a backslash or a newline where a running count
 * passes one of the header's limits; no character is removed. boundForParser keeps all the state
 * in locals: an open-fence flag, the image openers seen, and the current table's width and
 * padding. The helpers above it classify one line at a time, and a blank line outside a fence
 * resets the counts.
 */
#include "richtext/model/markdown_input_bounds.h"

#include <string_view>

namespace velta {

namespace {

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The line without its leading spaces and quote markers.
std::string_view content(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t>");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

bool opensOrClosesFence(std::string_view line) {
  const std::string_view body = content(line);
  return body.starts_with("```") || body.starts_with("~~~");
}

// A backslash skips the character after it, so "a \| b" counts 0 pipes.
size_t countPipes(std::string_view line) {
  size_t pipes = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      ++pipes;
    }
  }
  return pipes;
}

// "| a | b |" has 3 pipes, so 4 pieces, less the empty ones outside the two outer pipes: 2 cells.
// "a | b" gives 2 as well. The cells > 1 tests keep a lone "|" at 1 instead of 0.
size_t cellCount(std::string_view line) {
  std::string_view body = content(line);
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r')) body.remove_suffix(1);
  size_t cells = countPipes(body) + 1;
  if (body.starts_with('|') && cells > 1) --cells;
  if (body.ends_with('|') && cells > 1) --cells;
  return cells;
}

// A table's delimiter row: pipes, dashes, colons and spaces, with at least one of each of the first
// two. Returns its column count, 0 when it is not one.
size_t delimiterColumns(std::string_view line) {
  const std::string_view body = content(line);
  if (body.find('|') == std::string_view::npos || body.find('-') == std::string_view::npos) return 0;
  if (body.find_first_not_of("|-: \t\r") != std::string_view::npos) return 0;
  return cellCount(line);
}

}  // namespace

std::string boundForParser(std::string text) {
  std::string out;
  bool changed = false;
  bool inFence = false;
  size_t imageOpeners = 0;
  size_t tableColumns = 0;
  size_t tablePadding = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    std::string_view body = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0));
    start = end;
    if (opensOrClosesFence(body)) inFence = !inFence;
    if (inFence || isBlank(body)) {
      if (!inFence) imageOpeners = tableColumns = tablePadding = 0;
      out.append(line);
      continue;
    }
    if (tableColumns > 0) {
      const size_t cells = cellCount(body);
      tablePadding += cells < tableColumns ? tableColumns - cells : 0;
      // In a table of 500 columns a one-cell row adds 499: 20 such rows reach 9980, and the 21st,
      // at 10479, gets the newline put before it.
      if (tablePadding > kMaxTablePadding) {
        out += "\n";
        changed = true;
        tableColumns = tablePadding = 0;
      }
    } else if (size_t columns = delimiterColumns(body)) {
      if (columns > kMaxTableColumns) {
        // A backslash before the first pipe spoils the delimiter row: no table starts here.
        const size_t pipe = line.find('|');
        // The pipe is sure to be found, since delimiterColumns returns 0 for a line without one.
        out.append(line.substr(0, pipe));
        out += "\\";
        line.remove_prefix(pipe);
        changed = true;
      } else {
        tableColumns = columns;
      }
    }
    size_t from = 0;
    for (size_t at = line.find("!["); at != std::string_view::npos; at = line.find("![", at + 2)) {
      if (++imageOpeners <= kMaxImageOpeners) continue;
      // The piece ends after the "!", so "![" comes out as "!\[" and the bracket starts the next
      // piece.
      out.append(line.substr(from, at + 1 - from));
      out += "\\";
      from = at + 1;
      changed = true;
    }
    line.remove_prefix(from);
    out.append(line);
  }
  return changed ? out : text;
}

}  // namespace velta
