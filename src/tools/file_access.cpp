/*
 * Examines and reads files by path or relative to an open folder, reporting outcomes as enum
 * values. Both readers open without blocking, map an open error through openFailure, and share
 * readOpened, which judges the open descriptor itself, so type and size belong to the file being
 * read. Callers may use `contents` only after ok, since a failed read can leave partial data
 * there.
 */
#include "tools/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/file_error.h"
#include "platform/unique_fd.h"

namespace velta {

namespace {

// The system calls take the path as a C string and would stop at the NUL, so "/a", NUL, "b" would
// silently reach "/a".
bool holdsNul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

FileRead readOpened(int fd, size_t maxBytes, std::string& contents) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FileRead::failed;
  if (S_ISDIR(info.st_mode)) return FileRead::directory;
  if (!S_ISREG(info.st_mode)) return FileRead::notRegularFile;
  if (uint64_t(info.st_size) > maxBytes) return FileRead::tooLarge;
  try {
    // The spare byte lets the end of the file show without growing the buffer: for 10 bytes the
    // buffer holds 11, the first read may fill 10, and the next returns 0.
    contents.resize(size_t(info.st_size) + 1);
    size_t filled = 0;
    for (;;) {
      if (filled == contents.size()) {
        if (filled > maxBytes) return FileRead::tooLarge;  // it grew while we read
        contents.resize(contents.size() * 2);
      }
      ssize_t n = ::read(fd, contents.data() + filled, contents.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FileRead::failed;
      }
      if (n == 0) break;
      filled += size_t(n);
    }
    // Catches growth that ended before the buffer was full. With a limit of 100 and a file of 50
    // bytes at fstat, the buffer goes from 51 to 102; a file that ends at 101 never triggers the
    // check in the loop.
    if (filled > maxBytes) return FileRead::tooLarge;
    contents.resize(filled);
  } catch (const std::bad_alloc&) {
    contents.clear();
    return FileRead::failed;
  }
  return FileRead::ok;
}

FileRead openFailure(int error) {
  if (error == ENOENT || error == ENOTDIR) return FileRead::missing;
  if (error == ELOOP) return FileRead::notRegularFile;  // a link where a file was asked for
  return FileRead::failed;
}

}  // namespace

FileKind fileKindAt(const std::filesystem::path& path) {
  if (holdsNul(path)) return FileKind::missing;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::missing;
  if (S_ISREG(info.st_mode)) return FileKind::regular;
  if (S_ISDIR(info.st_mode)) return FileKind::directory;
  return FileKind::other;
}

FileRead readRegularFile(const std::filesystem::path& path, std::string& contents, size_t maxBytes) {
  if (holdsNul(path)) return FileRead::missing;
  // Non-blocking, so a FIFO cannot hold the open; only a regular file is read after it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return openFailure(errno);
  return readOpened(fd.get(), maxBytes, contents);
}

FileRead readRegularFileAt(int folderFd, const char* name, size_t maxBytes, std::string& contents) {
  // A link standing at `name` fails with ELOOP and comes back as notRegularFile, the same value as
  // for a pipe; readJudged tells the two apart.
  UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return openFailure(errno);
  return readOpened(fd.get(), maxBytes, contents);
}

void requireReachable(const std::filesystem::path& path) {
  if (holdsNul(path)) throw FileError(path.string() + " holds a NUL character", path, EINVAL);
}

}  // namespace velta
