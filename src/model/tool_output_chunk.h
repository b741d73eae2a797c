// ToolOutputChunk: one piece of live output of a running tool. Either lines of a child process's
// standard output or standard error, in the order read, each without its line feed and joined by
// line feeds (so the text "a\n\nb" holds the lines "a", "" and "b", and the empty text one empty
// line); or a tool's one-line note. A line longer than the process's capture limit goes out in
// pieces, each the last line of its chunk with `lastLineContinues` set, and the next chunk of
// that kind from the same call starts with its rest (a rest that is empty is no line of its own).
// Chunks are only the live view: nothing caps or stores them.
// A plain value; safe to copy between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace velta {

struct ToolOutputChunk {
  // `stdout` and `stderr` are macros of the C library, hence the trailing underscore.
  enum class Kind { stdout_, stderr_, note };

  Kind kind = Kind::stdout_;
  std::string text;
  bool lastLineContinues = false;

  static ToolOutputChunk ofStdout(std::string lines) { return {Kind::stdout_, std::move(lines)}; }
  static ToolOutputChunk ofStderr(std::string lines) { return {Kind::stderr_, std::move(lines)}; }
  static ToolOutputChunk ofNote(std::string line) { return {Kind::note, std::move(line)}; }

  // The lines the chunk holds, as views into its text.
  std::vector<std::string_view> lines() const { return splitLines(text); }

  friend bool operator==(const ToolOutputChunk&, const ToolOutputChunk&) = default;
};

}  // namespace velta
