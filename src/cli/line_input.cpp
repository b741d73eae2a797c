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

}  // namespace

LineInput::Result FileDescriptorLineInput::readLine(std::stop_token stop) {
  auto turn = turn_.take(stop);
  if (!turn || stop.stop_requested()) return {Result::Status::stopped, {}};
  return readHeld(stop);
}

LineInput::Result FileDescriptorLineInput::readFreshLine(std::stop_token stop) {
  auto turn = turn_.take(stop);
  if (!turn || stop.stop_requested()) return {Result::Status::stopped, {}};
  // The terminal's queue, the line being typed included, and what was read ahead of it.
  if (::isatty(fd_) == 1 && ::tcflush(fd_, TCIFLUSH) == 0) buffer_.clear();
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
