#include "platform/internal_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_error.h"
#include "platform/uuid.h"

namespace velta {

namespace {

[[noreturn]] void refuseLink(const std::filesystem::path& path, const char* what) {
  throw FileError(path.string() + " is a symbolic link, not a " + what, path, ELOOP);
}

// The folders held open in this process, each under its path as absolute and normal.
struct HeldFolders {
  struct Entry {
    uint64_t id;
    std::string key;
    UniqueFd fd;
    std::function<void(int)> remade;
  };
  std::mutex mutex;
  std::vector<Entry> entries;  // guarded by mutex
  uint64_t lastID = 0;         // guarded by mutex

  static HeldFolders& instance() {
    static HeldFolders held;
    return held;
  }
};

std::string heldKey(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  std::filesystem::path normal = (error ? path : absolute).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal.native();
}

// A descriptor of its own for the folder held under `path`, or an invalid one when none is held
// or the held folder was deleted.
UniqueFd heldDescriptor(const std::filesystem::path& path) {
  HeldFolders& held = HeldFolders::instance();
  std::lock_guard lock(held.mutex);
  if (held.entries.empty()) return UniqueFd();
  const std::string key = heldKey(path);
  for (auto entry = held.entries.rbegin(); entry != held.entries.rend(); ++entry) {
    if (entry->key != key) continue;
    struct stat info {};
    if (::fstat(entry->fd.get(), &info) != 0 || info.st_nlink == 0) continue;
    return UniqueFd(::fcntl(entry->fd.get(), F_DUPFD_CLOEXEC, 0));
  }
  return UniqueFd();
}

}  // namespace

InternalFolder::Hold& InternalFolder::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Hold gone(std::exchange(id_, std::exchange(other.id_, 0)));
  }
  return *this;
}

InternalFolder::Hold::~Hold() {
  if (id_ == 0) return;
  HeldFolders& held = HeldFolders::instance();
  std::lock_guard lock(held.mutex);
  std::erase_if(held.entries, [&](const HeldFolders::Entry& entry) { return entry.id == id_; });
}

InternalFolder::Hold InternalFolder::hold(const std::filesystem::path& path, std::function<void(int)> remade) {
  InternalFolder folder = open(path, false);
  HeldFolders& held = HeldFolders::instance();
  std::lock_guard lock(held.mutex);
  const uint64_t id = ++held.lastID;
  held.entries.push_back({id, heldKey(path), std::move(folder.fd_), std::move(remade)});
  return Hold(id);
}

namespace {

// The folder at `path` was just made anew: every hold of it whose folder was deleted holds the
// new one, and is told, so that what it keeps there is made again with it.
void takeRemade(const std::filesystem::path& path, int fd) {
  HeldFolders& held = HeldFolders::instance();
  std::lock_guard lock(held.mutex);
  const std::string key = heldKey(path);
  for (HeldFolders::Entry& entry : held.entries) {
    struct stat info {};
    if (entry.key != key || (::fstat(entry.fd.get(), &info) == 0 && info.st_nlink > 0)) continue;
    entry.fd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (entry.remade) entry.remade(fd);
  }
}

}  // namespace

InternalFolder InternalFolder::open(const std::filesystem::path& path, bool create) {
  if (UniqueFd held = heldDescriptor(path); held.valid()) return InternalFolder(std::move(held), path);
  bool made = false;
  if (create) {
    createDirectories(path.parent_path());
    made = ::mkdir(path.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) throwFileError("cannot create folder", path, errno);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) refuseLink(path, "folder");
    throwFileError("cannot open folder", path, error);
  }
  if (made) takeRemade(path, fd);
  return InternalFolder(UniqueFd(fd), path);
}

InternalFolder InternalFolder::subfolder(std::string_view name, bool create) const {
  std::string child(name);
  std::filesystem::path path = path_ / child;
  if (create && ::mkdirat(fd_.get(), child.c_str(), 0755) != 0 && errno != EEXIST) {
    throwFileError("cannot create folder", path, errno);
  }
  int fd = ::openat(fd_.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    struct stat info {};
    if (::fstatat(fd_.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      refuseLink(path, "folder");
    }
    throwFileError("cannot open folder", path, error);
  }
  return InternalFolder(UniqueFd(fd), path);
}

UniqueFd InternalFolder::openFile(std::string_view name, int flags, mode_t mode) const {
  std::filesystem::path path = path_ / name;
  // Non-blocking, so that a FIFO in the file's place cannot hold the open.
  int fd = ::openat(fd_.get(), path.filename().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) refuseLink(path, "file");
    throwFileError("cannot open", path, errno);
  }
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throwFileError("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw FileError(path.string() + " is not a regular file", path, EINVAL);
  int blocking = ::fcntl(fd, F_GETFL);
  if (blocking >= 0) ::fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK);
  return file;
}

void InternalFolder::writeFileAtomically(std::string_view name, std::string_view contents, mode_t newFileMode) {
  std::string target(name);
  std::filesystem::path path = path_ / target;
  struct stat existing {};
  mode_t mode = newFileMode;
  if (::fstatat(fd_.get(), target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }
  std::string temp = "." + target + ".tmp-" + Uuid::random().toString().substr(0, 8);
  UniqueFd file = openFile(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  try {
    if (::fchmod(file.get(), mode) != 0) throwFileError("cannot set the mode of", path_ / temp, errno);
    writeAllToFile(file.get(), contents, path_ / temp);
    if (::fsync(file.get()) != 0) throwFileError("cannot flush", path_ / temp, errno);
    if (::close(file.release()) != 0) throwFileError("cannot close", path_ / temp, errno);
    if (::renameat(fd_.get(), temp.c_str(), fd_.get(), target.c_str()) != 0) {
      throwFileError("cannot replace", path, errno);
    }
  } catch (...) {
    ::unlinkat(fd_.get(), temp.c_str(), 0);
    throw;
  }
  // Makes the rename durable; the new file is in place whatever this returns.
  ::fsync(fd_.get());
}

std::string InternalFolder::readFile(std::string_view name, size_t maxBytes) const {
  return readWholeFileAt(fd_.get(), path_ / name, maxBytes);
}

std::string InternalFolder::readFileTail(std::string_view name, size_t maxBytes, uint64_t* leftOut) const {
  if (leftOut) *leftOut = 0;
  const std::filesystem::path path = path_ / name;
  UniqueFd file = openFile(name, O_RDONLY);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throwFileError("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw FileError(path.string() + " is not a regular file", path, EINVAL);
  const uint64_t size = uint64_t(info.st_size);
  const uint64_t start = size > maxBytes ? size - maxBytes : 0;
  std::string text(size_t(size - start), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(file.get(), text.data() + got, text.size() - got, off_t(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError("cannot read", path, errno);
    if (n == 0) break;
    got += size_t(n);
  }
  text.resize(got);
  if (start == 0 || text.empty()) return text;
  // The window begins inside a line, unless the byte before it ends one: that part is left out.
  char before = '\n';
  if (::pread(file.get(), &before, 1, off_t(start - 1)) != 1) before = '\0';
  const size_t firstLine = before == '\n' ? 0 : std::min(text.find('\n'), text.size() - 1) + 1;
  text.erase(0, firstLine);
  if (leftOut) *leftOut = start + firstLine;
  return text;
}

bool InternalFolder::hasEntry(std::string_view name) const {
  struct stat info {};
  return ::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void InternalFolder::appendLine(std::string_view name, std::string_view line) {
  std::string target(name);
  if (::faccessat(fd_.get(), target.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    writeFileAtomically(target, line);
    return;
  }
  UniqueFd file = openFile(target, O_RDWR | O_APPEND);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throwFileError("cannot read", path_ / target, errno);
  char last = '\n';
  if (info.st_size > 0 && ::pread(file.get(), &last, 1, info.st_size - 1) != 1) {
    throwFileError("cannot read", path_ / target, errno);
  }
  std::string text;
  if (last != '\n') text += '\n';
  text += line;
  writeAllToFile(file.get(), text, path_ / target);
}

}  // namespace velta
