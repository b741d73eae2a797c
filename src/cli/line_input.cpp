#include "cli/line_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/unique_fd.h"

namespace velta {

namespace {

LineInput::Result lineResult(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return {LineInput::Result::Status::line, std::move(text)};
}

// Everything the terminal holds for reading now, the line being typed included: a line-wise
// terminal keeps half a line from read(), so it is read for a moment character-wise.
std::string drainTerminal(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::tcflush(fd, TCIFLUSH);
    return {};
  }
  termios now = saved;
  now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  now.c_cc[VMIN] = 0;
  now.c_cc[VTIME] = 0;
  std::string text;
  if (::tcsetattr(fd, TCSANOW, &now) == 0) {
    char chunk[4096];
    for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(count));
    ::tcsetattr(fd, TCSANOW, &saved);
  }
  // Whatever could not be read so is dropped all the same.
  ::tcflush(fd, TCIFLUSH);
  return text;
}

}  // namespace

LineInput::Result FileDescriptorLineInput::readLine(std::stop_token stop) {
  auto turn = turn_.take(stop);
  if (!turn || stop.stop_requested()) return {Result::Status::stopped, {}};
  return readHeld(stop);
}

LineInput::Result FileDescriptorLineInput::readFreshLine(std::stop_token stop, const DiscardNotice& onDiscarded) {
  auto turn = turn_.take(stop);
  if (!turn || stop.stop_requested()) return {Result::Status::stopped, {}};
  if (::isatty(fd_) != 1) return readHeld(stop);
  // A second Return, an "a⏎" typed for the question before, lands in these moments.
  if (!sleeper_.sleepFor(arming_, stop)) return {Result::Status::stopped, {}};
  // What was read ahead of the last answer, then the terminal's queue.
  std::string early = std::exchange(buffer_, {}) + drainTerminal(fd_);
  if (!early.empty() && onDiscarded) onDiscarded(early.back() == '\n' || early.back() == '\r');
  return readHeld(stop);
}

LineInput::Result FileDescriptorLineInput::readHeld(std::stop_token stop) {
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return lineResult(std::move(line));
    }
    if (ended_) {
      if (buffer_.empty()) return {Result::Status::endOfInput, {}};
      return lineResult(std::exchange(buffer_, {}));
    }
    if (!waitReadable(stop)) return {Result::Status::stopped, {}};
    char chunk[4096];
    ssize_t count = ::read(fd_, chunk, sizeof chunk);
    if (count > 0) {
      buffer_.append(chunk, static_cast<size_t>(count));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended_ = true;  // a descriptor that cannot be read has nothing more to say
    }
  }
}

bool FileDescriptorLineInput::waitReadable(std::stop_token stop) const {
  // The stop request wakes the poll through an event descriptor of its own.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback onStop(stop, [fd = wake.get()] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
  });
  for (;;) {
    if (stop.stop_requested()) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int ready = ::poll(fds, wake.valid() ? 2 : 1, wake.valid() ? -1 : 200);
    if (stop.stop_requested()) return false;
    if (ready < 0 && errno == EINTR) continue;
    // Readable, hung up or invalid: the read that follows tells which.
    if (ready < 0 || fds[0].revents != 0) return true;
  }
}

std::shared_ptr<LineInput> standardInputLines() {
  static const auto input = std::make_shared<FileDescriptorLineInput>(STDIN_FILENO);
  return input;
}

}  // namespace velta
