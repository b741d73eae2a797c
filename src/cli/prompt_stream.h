// PromptStream: where the approval card, the guard-trip line and the prompts of a headless run go,
// so that they reach the user who must answer, once. Answers are typed on the terminal of
// standard input; the prompts go
// - to standard output when it is that terminal, or when standard input is no terminal;
// - to standard output and standard error when standard output is a file (it keeps the record)
//   and standard error a terminal;
// - to standard error alone when standard output is a pipe or socket and standard error a
//   terminal: the pipe may itself lead to the terminal (`| tee log`), which would show them twice.
//
// Thread rule: like the streams it writes to; the presenter's turns keep its writers apart.
#pragma once

#include <unistd.h>

#include <memory>
#include <ostream>
#include <stop_token>
#include <string>

#include "cli/line_input.h"

namespace velta {

class PromptStream {
 public:
  // `outputFd`, `inputFd` and `errorFd` are the descriptors behind `out`, the answers and `err`.
  PromptStream(std::ostream& out, std::ostream& err, int outputFd, int inputFd, int errorFd = STDERR_FILENO);
  ~PromptStream();
  PromptStream(const PromptStream&) = delete;
  PromptStream& operator=(const PromptStream&) = delete;

  // Valid while this object lives.
  std::ostream& stream() { return *stream_; }
  // Whether the prompts go anywhere else than standard output alone.
  bool apart() const;

 private:
  friend void endPromptLine(std::ostream& prompts, bool typed);
  class Buffer;
  std::ostream& out_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Ends a prompt's line once its read is over: `typed` when a line was read, whose line feed the
// terminal showed as it was typed. Every place of a PromptStream that did not show it (a file, a
// terminal whose input is not typed, all of them after the end of input or a stop) gets one; any
// other stream gets one unless a line was typed.
void endPromptLine(std::ostream& prompts, bool typed);

// The line that says input from a question's first moments was dropped.
inline constexpr const char* kEarlyInputIgnored = "  ignored what was typed before the question could be read";

// Shows `prompt` (already styled) on `prompts` and reads the answer as a fresh line: what was
// typed before the question could be read is said in one line, and the prompt shown again.
LineInput::Result readAnswer(LineInput& input, std::ostream& prompts, const std::string& prompt,
                             std::stop_token stop);

}  // namespace velta
