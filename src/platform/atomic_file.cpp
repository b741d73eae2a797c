#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/beneath.h"
#include "platform/file_error.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"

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

// ".<name>.tmp-XXXXXX", six letters or digits as mkstemp makes them, which the stores' clean-up
// recognises.
std::string temporaryName(std::string_view name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const auto bytes = Uuid::random().bytes();
  std::string out = ".";
  out += name;
  out += ".tmp-";
  for (size_t i = 0; i < 6; ++i) out += kLetters[bytes[i] % (sizeof kLetters - 1)];
  return out;
}

// `fill` writes the contents to the temporary file's descriptor; what it throws leaves the old file.
using Filler = std::function<void(int fd, const std::filesystem::path& temp)>;

void replaceIn(int folderFd, std::string_view name, const std::filesystem::path& path, const Filler& fill,
               mode_t newFileMode, bool keepExistingMode) {
  const std::string target(name);
  if (target.empty() || target == "." || target == "..") throwFileError("cannot replace", path, EISDIR);
  struct stat existing {};
  mode_t mode = newFileMode;
  if (keepExistingMode && ::fstatat(folderFd, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }
  std::string temp;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temp = temporaryName(target);
    file.reset(::openat(folderFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid() && errno != EEXIST) break;
  }
  if (!file.valid()) throwFileError("cannot create a temporary file for", path, errno);
  const std::filesystem::path tempPath = path.parent_path() / temp;
  try {
    if (::fchmod(file.get(), mode) != 0) throwFileError("cannot set the mode of", tempPath, errno);
    fill(file.get(), tempPath);
    if (::fsync(file.get()) != 0) throwFileError("cannot flush", tempPath, errno);
    if (::close(file.release()) != 0) throwFileError("cannot close", tempPath, errno);
    if (::renameat(folderFd, temp.c_str(), folderFd, target.c_str()) != 0) {
      throwFileError("cannot replace", path, errno);
    }
  } catch (...) {
    ::unlinkat(folderFd, temp.c_str(), 0);
    throw;
  }
  // The folder may be held only as a path; a flush failure leaves the new name in place.
  if (const UniqueFd dir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
}

Filler whole(std::string_view contents) {
  return [contents](int fd, const std::filesystem::path& temp) { writeAllToFile(fd, contents, temp); };
}

void replaceFile(const std::filesystem::path& path, const Filler& fill, mode_t newFileMode, bool keepExistingMode) {
  // Held once, so the temporary file and the rename are in the same folder.
  const std::filesystem::path folder = path.parent_path();
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) throwFileError("cannot create a temporary file for", path, errno);
  replaceIn(dir.get(), path.filename().native(), path, fill, newFileMode, keepExistingMode);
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

bool isInterruptedWrite(std::string_view name, std::string_view ending, std::string_view marker) {
  constexpr size_t suffix = 6;
  // The written file's own name is never empty: with no ending to it, one letter at least.
  const size_t least = 1 + (ending.empty() ? 1 : 0) + ending.size() + marker.size() + suffix;
  if (name.size() < least || name.front() != '.') return false;
  const size_t at = name.size() - suffix - marker.size();
  if (name.substr(at, marker.size()) != marker || name.substr(at - ending.size(), ending.size()) != ending) {
    return false;
  }
  return std::all_of(name.end() - suffix, name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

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
  replaceFile(path, whole(contents), newFileMode, true);
}

void writeFileAtomicallyInPieces(const std::filesystem::path& path, const std::function<void(const PieceWriter&)>& produce,
                                 mode_t newFileMode) {
  replaceFile(
      path,
      [&](int fd, const std::filesystem::path& temp) {
        // Pieces are often single lines: gathered, so that a long text costs few writes.
        constexpr size_t kGathered = size_t(1) << 20;
        std::string gathered;
        gathered.reserve(kGathered);
        produce([&](std::string_view piece) {
          if (gathered.size() + piece.size() > kGathered) {
            writeAllToFile(fd, gathered, temp);
            gathered.clear();
          }
          if (piece.size() >= kGathered) {
            writeAllToFile(fd, piece, temp);
          } else {
            gathered += piece;
          }
        });
        writeAllToFile(fd, gathered, temp);
      },
      newFileMode, true);
}

void writeFileAtomicallyAt(int folderFd, std::string_view name, std::string_view contents,
                           const std::filesystem::path& path, mode_t newFileMode) {
  replaceIn(folderFd, name, path, whole(contents), newFileMode, true);
}

void writeFileAtomicallyWithMode(const std::filesystem::path& path, std::string_view contents,
                                 mode_t mode) {
  replaceFile(path, whole(contents), mode, false);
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

UniqueFd openFolderWithoutLinks(const std::filesystem::path& path, bool create, mode_t mode) {
  const char* start = path.is_absolute() ? "/" : ".";
  UniqueFd top(::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) throwFileError("cannot open folder", start, errno);
  Reached reached =
      reachBeneath(top.get(), path.relative_path().native(), O_PATH, create ? std::optional<mode_t>(mode) : std::nullopt);
  if (reached.error == 0) return std::move(reached.folder);
  const std::filesystem::path walked = path.root_path() / reached.failed;
  const std::string name = walked.filename().native();
  struct stat info {};
  const bool there = !reached.failed.empty() && ::fstatat(reached.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && S_ISLNK(info.st_mode)) throw FileError(walked.string() + " is a symbolic link, not a folder", walked, ELOOP);
  throwFileError(create && !there ? "cannot create folder" : "cannot open folder", walked, reached.error);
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
