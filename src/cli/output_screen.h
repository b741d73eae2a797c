// OutputScreen: how live tool output looks on the terminal. Each line of a chunk becomes
// "  │ <text>" (standard error in red) or "  · <text>" (a note, dim), control characters escaped,
// and a whole chunk is built into one block for one write. A line longer than `kLineBytes` is cut
// on screen at the last character boundary within them and ends with "… (<n> more characters)";
// a line that comes in pieces over several chunks is shown once its end has come, and meanwhile
// only its first `kLineBytes` and a count of the rest are kept. The captures the model and the
// transcript get are not touched: this is the screen's view only.
//
// Thread rule: not thread-safe; the renderer's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "cli/ansi.h"
#include "model/tool_output_chunk.h"

namespace velta {

class OutputScreen {
 public:
  // About a screenful of text.
  static constexpr size_t kLineBytes = 8192;

  explicit OutputScreen(Ansi ansi);

  // Appends to `block` the lines of call `callID`'s chunk that are complete.
  void add(std::string& block, const std::string& callID, const ToolOutputChunk& chunk);

  // Appends the lines of `callID` still waiting for their end (its output stopped short), as far
  // as they came.
  void endCall(std::string& block, const std::string& callID);
  // The same for every call (the run has ended).
  void endAll(std::string& block);

 private:
  // A line longer than the screen's share, while its pieces come.
  struct LongLine {
    std::string head;  // the start of the line; once cut, what is shown
    bool cut = false;
    std::string lastCharacter;  // after the cut: the newest character, which the next piece may extend
    uint64_t more = 0;          // characters after the cut, not counting lastCharacter

    void take(std::string_view piece);
    uint64_t moreCharacters() const { return more + (lastCharacter.empty() ? 0 : 1); }

   private:
    void count(std::string_view text);
  };

  void appendLine(std::string& block, ToolOutputChunk::Kind kind, std::string_view text, uint64_t more) const;

  // What goes before and after a line of each kind, in the order of ToolOutputChunk::Kind.
  struct Look {
    std::string prefix;
    std::string suffix;
  };
  const std::array<Look, 3> looks_;
  // Keyed by call id and kind.
  std::map<std::pair<std::string, ToolOutputChunk::Kind>, LongLine> open_;
};

}  // namespace velta
