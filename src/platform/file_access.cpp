#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/file_error.h"
#include "platform/unique_fd.h"

namespace velta {

namespace {

// A read's result and, when it failed, the system's reason.
struct Outcome {
  FileRead read = FileRead::ok;
  int error = 0;
};

bool holdsNul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// Whether the open file is a regular one, described in `info`.
Outcome regularFile(int fd, struct stat& info) {
  if (::fstat(fd, &info) != 0) return {FileRead::failed, errno};
  if (S_ISDIR(info.st_mode)) return {FileRead::directory, EISDIR};
  if (!S_ISREG(info.st_mode)) return {FileRead::notRegularFile, EINVAL};
  return {};
}

// Reads `fd` to its end, but no more than `limit` bytes, into `contents`, first sized for
// `expected` of them.
Outcome readUpTo(int fd, size_t limit, size_t expected, std::string& contents) {
  try {
    contents.resize(std::min(expected, limit));
    size_t filled = 0;
    for (;;) {
      if (filled == contents.size()) {
        if (filled >= limit) break;
        contents.resize(std::min(limit, std::max<size_t>(filled * 2, 4096)));  // it grew while we read
      }
      ssize_t n = ::read(fd, contents.data() + filled, contents.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {FileRead::failed, errno};
      }
      if (n == 0) break;
      filled += size_t(n);
    }
    contents.resize(filled);
  } catch (const std::bad_alloc&) {
    contents.clear();
    return {FileRead::failed, ENOMEM};
  }
  return {};
}

Outcome readOpened(int fd, size_t maxBytes, std::string& contents) {
  struct stat info {};
  if (Outcome kind = regularFile(fd, info); kind.read != FileRead::ok) return kind;
  if (uint64_t(info.st_size) > maxBytes) return {FileRead::tooLarge, EFBIG};
  // A byte past the cap tells a file that grew while it was read.
  const size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  Outcome outcome = readUpTo(fd, limit, size_t(info.st_size) + 1, contents);
  if (outcome.read == FileRead::ok && contents.size() > maxBytes) return {FileRead::tooLarge, EFBIG};
  return outcome;
}

Outcome readHead(int fd, size_t maxBytes, std::string& contents) {
  struct stat info {};
  if (Outcome kind = regularFile(fd, info); kind.read != FileRead::ok) return kind;
  return readUpTo(fd, maxBytes, size_t(info.st_size) + 1, contents);
}

Outcome openFailure(int error) {
  if (error == ENOENT || error == ENOTDIR) return {FileRead::missing, error};
  if (error == ELOOP) return {FileRead::notRegularFile, error};  // a link where a file was asked for
  return {FileRead::failed, error};
}

// Non-blocking, so a FIFO cannot hold the open; only a regular file is read after it.
Outcome readPath(const std::filesystem::path& path, std::string& contents, size_t maxBytes, FinalLink finalLink) {
  if (holdsNul(path)) return {FileRead::missing, ENOENT};
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (finalLink == FinalLink::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return openFailure(errno);
  return readOpened(fd.get(), maxBytes, contents);
}

Outcome readAt(int folderFd, const char* name, size_t maxBytes, std::string& contents) {
  UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return openFailure(errno);
  return readOpened(fd.get(), maxBytes, contents);
}

std::string orThrow(Outcome outcome, std::string contents, const std::filesystem::path& path, size_t maxBytes) {
  switch (outcome.read) {
    case FileRead::ok:
      return contents;
    case FileRead::tooLarge:
      throw FileError(path.string() + " is larger than " + std::to_string(maxBytes) + " bytes", path, EFBIG);
    case FileRead::notRegularFile:
      if (outcome.error == ELOOP) throw FileError(path.string() + " is a symbolic link, not a file", path, ELOOP);
      throw FileError(path.string() + " is not a regular file", path, EINVAL);
    case FileRead::missing:
    case FileRead::directory:
    case FileRead::failed:
      break;
  }
  throwFileError("cannot read", path, outcome.error);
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

FileRead readRegularFile(const std::filesystem::path& path, std::string& contents, size_t maxBytes,
                         FinalLink finalLink) {
  return readPath(path, contents, maxBytes, finalLink).read;
}

FileRead readRegularFileHead(const std::filesystem::path& path, std::string& contents, size_t maxBytes) {
  if (holdsNul(path)) return FileRead::missing;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return openFailure(errno).read;
  return readHead(fd.get(), maxBytes, contents).read;
}

FileRead readRegularFileAt(int folderFd, const char* name, size_t maxBytes, std::string& contents) {
  return readAt(folderFd, name, maxBytes, contents).read;
}

std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes, FinalLink finalLink) {
  std::string contents;
  Outcome outcome = readPath(path, contents, maxBytes, finalLink);
  return orThrow(outcome, std::move(contents), path, maxBytes);
}

std::string readWholeFileAt(int folderFd, const std::filesystem::path& path, size_t maxBytes) {
  std::string contents;
  Outcome outcome = readAt(folderFd, path.filename().c_str(), maxBytes, contents);
  return orThrow(outcome, std::move(contents), path, maxBytes);
}

void requireRecordSize(std::string_view text, const std::filesystem::path& path) {
  if (text.size() <= kRecordFileCap) return;
  throw FileError(path.string() + " would take " + std::to_string(text.size()) + " bytes, more than the " +
                      std::to_string(kRecordFileCap >> 20) + " MB a record may hold",
                  path, EFBIG);
}

void requireReachable(const std::filesystem::path& path) {
  if (holdsNul(path)) throw FileError(path.string() + " holds a NUL character", path, EINVAL);
}

}  // namespace velta
