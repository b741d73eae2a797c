// Whole reads and writes through an open descriptor, retried across signals.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The names of an open folder's entries ("." and ".." left out) with their types; none when
// it cannot be listed. `folder` stays open and where it was.
inline std::vector<std::pair<std::string, unsigned char>> entriesOf(int folder) {
  std::vector<std::pair<std::string, unsigned char>> out;
  int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return out;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    out.emplace_back(std::string(name), entry->d_type);
  }
  ::closedir(dir);
  return out;
}

}  // namespace velta
