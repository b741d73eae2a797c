// Readable chunks in test failure messages, and the lines chunks carry.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "model/tool_output_chunk.h"

namespace velta {

inline void PrintTo(const ToolOutputChunk& chunk, std::ostream* os) {
  const char* kind = chunk.kind == ToolOutputChunk::Kind::stdout_   ? "stdout"
                     : chunk.kind == ToolOutputChunk::Kind::stderr_ ? "stderr"
                                                                    : "note";
  *os << kind << "(\"" << chunk.text << "\"" << (chunk.lastLineContinues ? ", continues" : "") << ")";
}

// Each line of the chunks as a chunk of its own, in order: what a reader shows, however the
// lines were batched. (A piece of a long line counts as a line, as it is shown.)
inline std::vector<ToolOutputChunk> linesOf(const std::vector<ToolOutputChunk>& chunks) {
  std::vector<ToolOutputChunk> lines;
  for (const auto& chunk : chunks) {
    for (auto line : chunk.lines()) lines.push_back({chunk.kind, std::string(line)});
  }
  return lines;
}

}  // namespace velta
