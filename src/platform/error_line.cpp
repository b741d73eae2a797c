#include "platform/error_line.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace velta {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by sinkMutex().
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> current;
  return current;
}

}  // namespace

void writeErrorLine(std::string_view line) {
  std::string text(line);
  std::lock_guard lock(sinkMutex());
  if (sink()) {
    sink()(text);
    return;
  }
  text.push_back('\n');
  // One write() call per line keeps lines from different threads and processes whole.
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= size_t(n);
  }
}

ErrorLineCapture::ErrorLineCapture(std::function<void(const std::string&)> newSink) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(newSink);
}

ErrorLineCapture::~ErrorLineCapture() {
  std::lock_guard lock(sinkMutex());
  sink() = nullptr;
}

}  // namespace velta
