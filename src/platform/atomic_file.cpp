#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/file_error.h"
#include "platform/unique_fd.h"

namespace velta {

namespace {

// Writes `contents` whole to a new temporary file beside `path` with `mode`, flushed to disk when
// asked. Throws FileError after removing it.
std::filesystem::path writeTemporaryBeside(const std::filesystem::path& path, std::string_view contents, mode_t mode,
                                           bool flush) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string pattern = (folder / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throwFileError("cannot create a temporary file for", path, errno);
  UniqueFd closer(fd);
  std::filesystem::path temp = pattern;
  try {
    if (::fchmod(fd, mode) != 0) throwFileError("cannot set the mode of", temp, errno);
    writeAllToFile(fd, contents, temp);
    if (flush && ::fsync(fd) != 0) throwFileError("cannot flush", temp, errno);
    if (::close(closer.release()) != 0) throwFileError("cannot close", temp, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return temp;
}

// The folder a path's parent names ("" is the current folder); invalid when it cannot be opened.
UniqueFd openFolder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Makes renames in the folder durable; a failure leaves the new names in place, so it is ignored.
void flushFolder(const std::filesystem::path& folder) {
  if (const UniqueFd dir = openFolder(folder); dir.valid()) ::fsync(dir.get());
}

void replaceFile(const std::filesystem::path& path, std::string_view contents, mode_t newFileMode,
                 bool keepExistingMode) {
  struct stat existing {};
  const mode_t mode =
      keepExistingMode && ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode;
  const std::filesystem::path temp = writeTemporaryBeside(path, contents, mode, true);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throwFileError("cannot replace", path, error);
  }
  flushFolder(path.parent_path());
}

// Flushes a file already written; after a flush of its whole file system this costs little and
// still reports a write-back error of this file.
bool flushWritten(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

// Puts `temp` at `path` unless something already has that name.
bool renameWithoutReplacing(const std::filesystem::path& temp, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (::link(temp.c_str(), path.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

// The folders FullDiskUnder names; most processes never have one.
std::atomic<int> fullDisks{0};
std::mutex fullDisksMutex;
std::vector<std::filesystem::path>& fullDiskFolders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

bool onFullDisk(const std::filesystem::path& path) {
  if (fullDisks.load() == 0) return false;
  std::lock_guard lock(fullDisksMutex);
  const std::string file = path.lexically_normal().string();
  return std::any_of(fullDiskFolders().begin(), fullDiskFolders().end(), [&](const std::filesystem::path& folder) {
    const std::string prefix = folder.lexically_normal().string();
    return file.size() > prefix.size() && file.starts_with(prefix) && file[prefix.size()] == '/';
  });
}

}  // namespace

FullDiskUnder::FullDiskUnder(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::lock_guard lock(fullDisksMutex);
  fullDiskFolders().push_back(folder_);
  ++fullDisks;
}

FullDiskUnder::~FullDiskUnder() {
  std::lock_guard lock(fullDisksMutex);
  auto& folders = fullDiskFolders();
  folders.erase(std::find(folders.begin(), folders.end(), folder_));
  --fullDisks;
}

void writeAllToFile(int fd, std::string_view data, const std::filesystem::path& path) {
  if (!data.empty() && onFullDisk(path)) throwFileError("cannot write", path, ENOSPC);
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

std::vector<bool> writeNewFilesAtomically(const std::vector<NewFile>& files, mode_t mode,
                                          std::vector<std::string>* reasons) {
  if (reasons) reasons->assign(files.size(), std::string());
  std::vector<bool> written(files.size(), false);
  std::vector<std::optional<std::filesystem::path>> temps(files.size());
  std::set<std::filesystem::path> folders;
  for (size_t i = 0; i < files.size(); ++i) {
    try {
      temps[i] = writeTemporaryBeside(files[i].path, files[i].contents, mode, false);
      folders.insert(files[i].path.parent_path());
    } catch (const FileError& error) {
      if (reasons) (*reasons)[i] = error.what();
    }
  }
  // One flush of the file system rather than one journal commit per file. Each file is still
  // flushed below, which then finds little left to do and reports its own write-back error; so a
  // failed flush here only costs time.
  for (const auto& folder : folders) {
    if (const UniqueFd dir = openFolder(folder); dir.valid()) ::syncfs(dir.get());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!temps[i]) continue;
    const bool flushed = flushWritten(*temps[i]);
    const int flushError = errno;
    if (flushed && renameWithoutReplacing(*temps[i], files[i].path)) {
      written[i] = true;
      continue;
    }
    const int error = flushed ? errno : flushError;
    ::unlink(temps[i]->c_str());
    if (reasons)
      (*reasons)[i] = (flushed ? "cannot put in place " : "cannot flush ") + files[i].path.string() + ": " +
                      std::strerror(error);
  }
  for (const auto& folder : folders) flushFolder(folder);
  return written;
}

void restrictFolderToOwner(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwFileError("cannot open folder", path, errno);
  UniqueFd closer(fd);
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
