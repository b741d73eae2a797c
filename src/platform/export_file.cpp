#include "platform/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_error.h"
#include "platform/uuid.h"

namespace velta {

namespace fs = std::filesystem;

namespace {

constexpr size_t kGathered = size_t(1) << 20;
constexpr std::string_view kRecordPrefix = "export-";
constexpr size_t kSuffixLength = 6;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The markers the app's exports use; a record naming any other kind of file is not acted on.
constexpr std::string_view kMarkers[] = {".part-", ".tmp-"};

std::mutex underWayMutex;
// Guarded by underWayMutex.
fs::path& recordFolder() {
  static fs::path folder;
  return folder;
}
// temporary file -> its record (empty when none); guarded by underWayMutex.
std::map<fs::path, fs::path>& underWay() {
  static std::map<fs::path, fs::path> files;
  return files;
}

std::string randomSuffix() {
  const auto bytes = Uuid::random().bytes();
  std::string out;
  for (size_t i = 0; i < kSuffixLength; ++i) out += kLetters[bytes[i] % kLetters.size()];
  return out;
}

// Whether `name` is ".<something><marker>XXXXXX", as this file names its temporary files.
bool isTemporaryName(std::string_view name) {
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view marker) { return isInterruptedWrite(name, {}, marker); });
}

// Writes the record naming `temporary`; the record's path, empty when no folder is set or the
// record cannot be written (a full data folder must not stop an export to another disk: it goes
// on unrecorded, as exports did before records were kept).
fs::path writeRecord(const fs::path& temporary) {
  fs::path folder;
  {
    std::lock_guard lock(underWayMutex);
    folder = recordFolder();
  }
  if (folder.empty()) return {};
  const fs::path record = folder / (std::string(kRecordPrefix) + Uuid::random().toString());
  try {
    createDirectories(folder, 0700);
    UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return {};
    writeAllToFile(fd.get(), temporary.string(), record);
    return record;
  } catch (const std::exception&) {
    ::unlink(record.c_str());
    return {};
  }
}

// The record is done with; so is its folder once it holds nothing.
void dropRecord(const fs::path& record) {
  if (record.empty()) return;
  ::unlink(record.c_str());
  ::rmdir(record.parent_path().c_str());
}

}  // namespace

fs::path exportTarget(const fs::path& destination) {
  fs::path path = destination;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const fs::path next = fs::read_symlink(path, error);
    if (error) throwFileError("cannot read the link", path, error.value());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  throwFileError("cannot write through the links of", destination, ELOOP);
}

ExportFile::ExportFile(const fs::path& destination, std::string_view marker, mode_t newFileMode, bool keepExistingMode)
    : destination_(destination), target_(exportTarget(destination)), finalMode_(newFileMode) {
  struct stat existing {};
  if (keepExistingMode && ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    finalMode_ = existing.st_mode & 07777;
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  const std::string stem = "." + target_.filename().string() + std::string(marker);
  for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
    temporary_ = folder / (stem + randomSuffix());
    // Recorded before it exists: a kill at any moment leaves nothing the next start cannot find.
    record_ = writeRecord(fs::absolute(temporary_));
    file_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file_.valid()) break;
    const int error = errno;
    dropRecord(record_);
    record_.clear();
    if (error != EEXIST) throwFileError("cannot write", destination_, error);
  }
  if (!file_.valid()) throwFileError("cannot write", destination_, EEXIST);
  std::lock_guard lock(underWayMutex);
  underWay()[temporary_] = record_;
}

ExportFile::~ExportFile() {
  if (!committed_) ::unlink(temporary_.c_str());
  dropRecord(record_);
  std::lock_guard lock(underWayMutex);
  underWay().erase(temporary_);
}

void ExportFile::write(std::string_view data) {
  if (gathered_.size() + data.size() < kGathered) {
    gathered_.append(data);
    return;
  }
  flushGathered();
  writeAllToFile(file_.get(), data, destination_);
}

void ExportFile::flushGathered() {
  if (gathered_.empty()) return;
  writeAllToFile(file_.get(), gathered_, destination_);
  gathered_.clear();
}

void ExportFile::commit() {
  flushGathered();
  if (::fchmod(file_.get(), finalMode_) != 0) throwFileError("cannot set the mode of", destination_, errno);
  if (::fsync(file_.get()) != 0) throwFileError("cannot write", destination_, errno);
  if (::close(file_.release()) != 0) throwFileError("cannot write", destination_, errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) throwFileError("cannot replace", target_, errno);
  committed_ = true;
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  // A flush failure leaves the new name in place.
  if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
}

void ExportFile::setRecordFolder(fs::path folder) {
  std::lock_guard lock(underWayMutex);
  recordFolder() = std::move(folder);
}

void ExportFile::removeAllUnderWay() {
  std::lock_guard lock(underWayMutex);
  for (const auto& [temporary, record] : underWay()) {
    ::unlink(temporary.c_str());
    dropRecord(record);
  }
}

std::vector<fs::path> ExportFile::sweepUnfinished(const fs::path& recordFolder) {
  std::vector<fs::path> removed;
  std::error_code error;
  for (fs::directory_iterator it(recordFolder, error), end; !error && it != end; it.increment(error)) {
    const fs::path record = it->path();
    if (!record.filename().string().starts_with(kRecordPrefix)) continue;
    std::string named;
    {
      UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      char buffer[4096];
      const ssize_t got = fd.valid() ? ::read(fd.get(), buffer, sizeof buffer) : -1;
      if (got > 0) named.assign(buffer, size_t(got));
    }
    const fs::path temporary = named;
    struct stat info {};
    // Only the hidden file the record names, and only while it is still a plain file: a link or a
    // folder put there since is not the export's.
    if (temporary.is_absolute() && isTemporaryName(temporary.filename().string()) &&
        ::lstat(temporary.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::unlink(temporary.c_str()) == 0)
      removed.push_back(temporary);
    dropRecord(record);
  }
  return removed;
}

}  // namespace velta
