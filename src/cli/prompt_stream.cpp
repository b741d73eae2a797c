#include "cli/prompt_stream.h"

#include <unistd.h>

#include <streambuf>

namespace velta {

class PromptStream::TeeBuffer final : public std::streambuf {
 public:
  TeeBuffer(std::ostream& first, std::ostream& second) : first_(first), second_(second) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    first_.write(&ch, 1);
    second_.write(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    first_.write(text, count);
    second_.write(text, count);
    return count;
  }
  int sync() override {
    first_.flush();
    second_.flush();
    return 0;
  }

 private:
  std::ostream& first_;
  std::ostream& second_;
};

PromptStream::PromptStream(std::ostream& out, std::ostream& err, int outputFd, int inputFd) : stream_(&out) {
  if (isatty(outputFd) == 1 || isatty(inputFd) != 1) return;
  buffer_ = std::make_unique<TeeBuffer>(out, err);
  tee_ = std::make_unique<std::ostream>(buffer_.get());
  stream_ = tee_.get();
}

PromptStream::~PromptStream() = default;

}  // namespace velta
