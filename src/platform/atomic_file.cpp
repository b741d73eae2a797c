#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_error.h"

namespace velta {

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void replaceFile(const std::filesystem::path& path, std::string_view contents, mode_t newFileMode,
                 bool keepExistingMode) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string pattern = (folder / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throwFileError("cannot create a temporary file for", path, errno);
  FdCloser closer(fd);
  std::filesystem::path temp = pattern;
  try {
    struct stat existing {};
    mode_t mode = keepExistingMode && ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                            : newFileMode;
    if (::fchmod(fd, mode) != 0) throwFileError("cannot set the mode of", temp, errno);
    writeAllToFile(fd, contents, temp);
    if (::fsync(fd) != 0) throwFileError("cannot flush", temp, errno);
    if (::close(closer.release()) != 0) throwFileError("cannot close", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) throwFileError("cannot replace", path, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves the new file in place, so it is ignored.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

void writeAllToFile(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("cannot write", path, errno);
    }
    data.remove_prefix(size_t(n));
  }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         mode_t newFileMode) {
  replaceFile(path, contents, newFileMode, true);
}

void writeFileAtomicallyWithMode(const std::filesystem::path& path, std::string_view contents,
                                 mode_t mode) {
  replaceFile(path, contents, mode, false);
}

void restrictFolderToOwner(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwFileError("cannot open folder", path, errno);
  FdCloser closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throwFileError("cannot read", path, errno);
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) throwFileError("cannot restrict", path, errno);
}

void createDirectories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) throwFileError("cannot create folder", path, ENOTDIR);
    return;
  }
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) createDirectories(parent, mode);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    throwFileError("cannot create folder", path, errno);
  }
}

}  // namespace velta
