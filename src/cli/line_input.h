// LineInput: where the command line's prompts read the user's answers, one line at a time. The
// terminal implementation reads a file descriptor (standard input) without ever blocking past a
// stop request, so a run that is cancelled while a prompt waits gets its answer at once.
//
// Outcomes of readLine(): a line (without its line feed, nor a carriage return before it; a
// last line without line feed counts once the input has ended); the end of input; or stopped,
// when `stop` is requested before or while it waits. Input read past the returned line stays
// buffered for the next call, also after a stop.
//
// readFreshLine() reads the answer to a question just asked. On a terminal the question takes
// no answer in its first moments (kAnswerArming): what was typed before it showed and in those
// moments (read ahead or not, half a line included) is dropped, and `onDiscarded` hears of it
// before the read goes on, with whether the dropped text ended its line (the terminal then
// showed the line feed). Input that is no terminal (a pipe, a file of answers) keeps every line
// and is not held back.
//
// Thread rule: any thread may call readLine(); concurrent callers take turns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "cli/exclusive_turn.h"
#include "model/answer_arming.h"
#include "platform/clock.h"

namespace velta {

class LineInput {
 public:
  struct Result {
    enum class Status { line, endOfInput, stopped };
    Status status = Status::endOfInput;
    std::string text;  // `line` only

    friend bool operator==(const Result&, const Result&) = default;
  };

  // Hears that early input was dropped: whether that text ended its line.
  using DiscardNotice = std::function<void(bool lineEnded)>;

  virtual ~LineInput() = default;
  virtual Result readLine(std::stop_token stop) = 0;
  virtual Result readFreshLine(std::stop_token stop, const DiscardNotice& onDiscarded) {
    (void)onDiscarded;
    return readLine(stop);
  }
};

class FileDescriptorLineInput final : public LineInput {
 public:
  // Reads `fd`, which it does not own and never closes. A fresh answer waits `arming` on
  // `sleeper` first.
  explicit FileDescriptorLineInput(int fd, std::chrono::milliseconds arming = kAnswerArming,
                                   Sleeper& sleeper = RealSleeper::instance())
      : fd_(fd), arming_(arming), sleeper_(sleeper) {}

  Result readLine(std::stop_token stop) override;
  Result readFreshLine(std::stop_token stop, const DiscardNotice& onDiscarded) override;

 private:
  // Requires: the turn is held.
  Result readHeld(std::stop_token stop);
  // Waits until `fd_` is readable or `stop` is requested; false for a stop.
  bool waitReadable(std::stop_token stop) const;

  const int fd_;
  const std::chrono::milliseconds arming_;
  Sleeper& sleeper_;
  ExclusiveTurn turn_;
  // Touched only by the holder of turn_.
  std::string buffer_;
  bool ended_ = false;
};

// The process's standard input, one reader for the whole process.
std::shared_ptr<LineInput> standardInputLines();

}  // namespace velta
