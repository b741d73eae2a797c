// One render-ready block of a Markdown answer; inline content is already styled text. Plain values:
// copies are independent and may cross threads. Ids are unique within one parse result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "richtext/model/styled_text.h"

namespace velta {

struct MarkdownBlock {
  enum class Kind { paragraph, heading, code, quote, list, table, thematicBreak };
  enum class Alignment { leading, center, trailing };

  struct ListItemData {
    int64_t id = 0;
    std::optional<bool> checked;  // task items only
    std::vector<MarkdownBlock> blocks;
    bool operator==(const ListItemData&) const;
  };
  struct ListData {
    bool ordered = false;
    int64_t start = 1;
    std::vector<ListItemData> items;
    bool operator==(const ListData&) const;
  };
  struct TableData {
    std::vector<Alignment> alignments;  // one per column of the delimiter row
    std::vector<StyledText> header;
    std::vector<std::vector<StyledText>> rows;  // each row keeps its own cell count
    bool operator==(const TableData&) const = default;
  };

  int64_t id = 0;
  Kind kind = Kind::paragraph;
  StyledText text;                      // paragraph, heading
  int64_t level = 0;                    // heading, 1 to 6
  std::string code;                     // code
  std::optional<std::string> language;  // code
  std::vector<MarkdownBlock> blocks;    // quote
  ListData list;                        // list
  TableData table;                      // table

  bool operator==(const MarkdownBlock&) const;
};

inline bool MarkdownBlock::ListItemData::operator==(const ListItemData&) const = default;
inline bool MarkdownBlock::ListData::operator==(const ListData&) const = default;
inline bool MarkdownBlock::operator==(const MarkdownBlock&) const = default;

}  // namespace velta
