// FileLock: an exclusive advisory lock (flock) on a lock file, held for the object's life, so a
// load-change-save of a shared file by one process cannot interleave with another's.
//
// Thread rule: one owner; the lock belongs to the open file, so two FileLocks on the same path
// exclude each other within one process too (a second one in the same thread would wait for
// ever).
#pragma once

#include <filesystem>

#include "platform/unique_fd.h"

namespace velta {

// Opens a lock file at `path` for reading and writing: created 0600 when missing, never through a
// link in its place, non-blocking, so a FIFO there cannot hold the open. Throws FileError when it
// cannot be opened or is not a regular file.
UniqueFd openLockFile(const std::filesystem::path& path);

class FileLock {
 public:
  // Opens `path` with openLockFile and waits until the lock is had. Throws FileError.
  static FileLock exclusive(const std::filesystem::path& path);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace velta
