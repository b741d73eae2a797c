// ToolOutputChunk: one piece of live output of a running tool. A line of a child process's
// standard output or error (without its line feed, or the unfinished last piece when the stream
// ends), or a tool's one-line note. Chunks are only the live view: nothing caps or stores them.
// A plain value; safe to copy between threads.
#pragma once

#include <string>
#include <utility>

namespace velta {

struct ToolOutputChunk {
  // `stdout` and `stderr` are macros of the C library, hence the trailing underscore.
  enum class Kind { stdout_, stderr_, note };

  Kind kind = Kind::stdout_;
  std::string text;

  static ToolOutputChunk ofStdout(std::string line) { return {Kind::stdout_, std::move(line)}; }
  static ToolOutputChunk ofStderr(std::string line) { return {Kind::stderr_, std::move(line)}; }
  static ToolOutputChunk ofNote(std::string line) { return {Kind::note, std::move(line)}; }

  friend bool operator==(const ToolOutputChunk&, const ToolOutputChunk&) = default;
};

}  // namespace velta
