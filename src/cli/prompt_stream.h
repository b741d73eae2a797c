// PromptStream: where the approval card and the prompts of a headless run go. Standard output
// always; standard error too when standard output is not a terminal but standard input is, so
// that a run whose output goes to a file still shows the question to the user who must answer
// it, instead of waiting on a blank screen.
//
// Thread rule: like the streams it writes to; the presenter's turns keep its writers apart.
#pragma once

#include <memory>
#include <ostream>

namespace velta {

class PromptStream {
 public:
  PromptStream(std::ostream& out, std::ostream& err, int outputFd, int inputFd);
  ~PromptStream();
  PromptStream(const PromptStream&) = delete;
  PromptStream& operator=(const PromptStream&) = delete;

  // `out`, or a stream that writes to `out` and `err` both; valid while this object lives.
  std::ostream& stream() { return *stream_; }

 private:
  class TeeBuffer;
  std::unique_ptr<TeeBuffer> buffer_;
  std::unique_ptr<std::ostream> tee_;
  std::ostream* stream_;
};

}  // namespace velta
