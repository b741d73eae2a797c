// Whole reads and writes through an open descriptor, retried across signals.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace velta {

// Everything left to read from `fd`; nothing when a read fails.
inline std::optional<std::string> readToEnd(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, size_t(n));
  }
}

// Whether every byte of `bytes` was written to `fd`.
inline bool writeWhole(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace velta
