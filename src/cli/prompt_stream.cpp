#include "cli/prompt_stream.h"

#include <sys/stat.h>

#include <streambuf>
#include <vector>

namespace velta {

namespace {

bool sameTerminal(int fd, int inputFd) {
  struct stat a {}, b {};
  if (isatty(fd) != 1 || isatty(inputFd) != 1) return false;
  if (fstat(fd, &a) != 0 || fstat(inputFd, &b) != 0) return false;
  return a.st_rdev == b.st_rdev;
}

bool mayReachATerminal(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

class PromptStream::Buffer final : public std::streambuf {
 public:
  struct Place {
    std::ostream* stream;
    bool showsTyping;  // the terminal the answers are typed on
  };

  explicit Buffer(std::vector<Place> places) : places_(std::move(places)) {}

  void endLine(bool typed) {
    for (const Place& place : places_) {
      if (!typed || !place.showsTyping) *place.stream << '\n';
      place.stream->flush();
    }
  }
  bool onlyAt(const std::ostream& stream) const { return places_.size() == 1 && places_[0].stream == &stream; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    for (const Place& place : places_) place.stream->write(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (const Place& place : places_) place.stream->write(text, count);
    return count;
  }
  int sync() override {
    for (const Place& place : places_) place.stream->flush();
    return 0;
  }

 private:
  const std::vector<Place> places_;
};

PromptStream::PromptStream(std::ostream& out, std::ostream& err, int outputFd, int inputFd, int errorFd) : out_(out) {
  std::vector<Buffer::Place> places;
  if (isatty(inputFd) != 1 || isatty(outputFd) == 1) {
    places.push_back({&out, sameTerminal(outputFd, inputFd)});
  } else if (isatty(errorFd) != 1) {
    places.push_back({&out, false});  // no terminal to show them on
  } else if (mayReachATerminal(outputFd)) {
    places.push_back({&err, sameTerminal(errorFd, inputFd)});
  } else {
    places.push_back({&out, false});
    places.push_back({&err, sameTerminal(errorFd, inputFd)});
  }
  buffer_ = std::make_unique<Buffer>(std::move(places));
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

PromptStream::~PromptStream() = default;

bool PromptStream::apart() const { return !buffer_->onlyAt(out_); }

void endPromptLine(std::ostream& prompts, bool typed) {
  if (auto* buffer = dynamic_cast<PromptStream::Buffer*>(prompts.rdbuf())) {
    buffer->endLine(typed);
    return;
  }
  if (!typed) prompts << '\n';
  prompts.flush();
}

LineInput::Result readAnswer(LineInput& input, std::ostream& prompts, const std::string& prompt,
                             std::stop_token stop) {
  prompts << prompt << std::flush;
  return input.readFreshLine(stop, [&](bool lineEnded) {
    endPromptLine(prompts, lineEnded);
    prompts << kEarlyInputIgnored << '\n' << prompt << std::flush;
  });
}

}  // namespace velta
