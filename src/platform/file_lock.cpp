#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_error.h"

namespace velta {

UniqueFd openLockFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) throwFileError("cannot open the lock file", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwFileError("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw FileError(path.string() + " is not a regular file", path, EINVAL);
  return fd;
}

FileLock FileLock::exclusive(const std::filesystem::path& path) {
  UniqueFd fd = openLockFile(path);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throwFileError("cannot lock", path, errno);
  }
  return FileLock(std::move(fd));
}

}  // namespace velta
