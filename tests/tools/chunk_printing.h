// Readable chunks in test failure messages.
#pragma once

#include <ostream>

#include "tools/tool_output_chunk.h"

namespace velta {

inline void PrintTo(const ToolOutputChunk& chunk, std::ostream* os) {
  const char* kind = chunk.kind == ToolOutputChunk::Kind::stdout_   ? "stdout"
                     : chunk.kind == ToolOutputChunk::Kind::stderr_ ? "stderr"
                                                                    : "note";
  *os << kind << "(\"" << chunk.text << "\")";
}

}  // namespace velta
