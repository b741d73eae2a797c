#include "views/settings/settings_data_files.h"

#include <QFileDevice>
#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/persistence.h"
#include "platform/text.h"

namespace velta::settings {

namespace {

constexpr size_t kChunk = 1 << 20;

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

FileOutcome exportFailed(const std::string& reason) { return {"Export failed \u2014 " + reason + ".", true}; }

std::string withoutFinalStop(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

// An open descriptor that closes itself.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `path` for reading only when it is a regular file once links are followed; never
// blocks on a FIFO or device. Sets `size`.
bool openRegular(const std::filesystem::path& path, Fd& file, off_t& size, std::string* reason = nullptr) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (reason) *reason = "not a regular file";
    return false;
  }
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  size = info.st_size;
  return true;
}

ssize_t readSome(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The whole file is valid UTF-8, checked a chunk at a time; a sequence cut by a chunk's end is
// carried into the next. Leaves the file at its start. False on a read error too.
bool wholeFileIsUtf8(int fd, std::string& buffer, bool& hasBytes) {
  std::string carry;
  hasBytes = false;
  for (;;) {
    buffer.resize(kChunk);
    const ssize_t got = readSome(fd, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    hasBytes = true;
    buffer.resize(size_t(got));
    buffer.insert(0, carry);
    // Keep back a lead byte whose sequence may go on in the next chunk.
    size_t cut = buffer.size();
    for (size_t back = 1; back <= 3 && back <= buffer.size(); ++back) {
      const auto byte = static_cast<unsigned char>(buffer[buffer.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // continuation byte
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) cut = buffer.size() - back;
      break;
    }
    carry.assign(buffer, cut, std::string::npos);
    if (!isValidUtf8(std::string_view(buffer).substr(0, cut))) return false;
  }
  return carry.empty() && ::lseek(fd, 0, SEEK_SET) == 0;
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& destination)
      : file_(QString::fromStdString(destination.string())) {}
  bool open() {
    if (!file_.open(QIODevice::WriteOnly)) return false;
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
  }
  bool write(const char* data, size_t size) { return file_.write(data, qint64(size)) == qint64(size); }
  bool commit() { return file_.commit(); }
  std::string error() const { return file_.errorString().toStdString(); }

 private:
  QSaveFile file_;
};

}  // namespace

FileOutcome exportAuditLogs(const std::vector<std::optional<std::string>>& workspacePaths,
                            const std::filesystem::path& destination) {
  Writer out(destination);
  if (!out.open()) return exportFailed(out.error());
  size_t entries = 0;
  size_t tasks = 0;
  std::string buffer;
  for (const auto& workspace : workspacePaths) {
    if (!workspace) continue;
    Fd source;
    off_t size = 0;
    if (!openRegular(std::filesystem::path(*workspace) / ".velta" / "audit.jsonl", source, size)) continue;
    bool hasBytes = false;
    if (!wholeFileIsUtf8(source.fd, buffer, hasBytes) || !hasBytes) continue;
    ++tasks;
    bool lineOpen = false;  // bytes of the current line were written
    for (;;) {
      buffer.resize(kChunk);
      const ssize_t got = readSome(source.fd, buffer.data(), buffer.size());
      if (got < 0) return exportFailed("reading " + *workspace + " failed: " + std::strerror(errno));
      if (got == 0) break;
      const char* data = buffer.data();
      size_t start = 0;
      const size_t end = size_t(got);
      while (start < end) {
        const void* found = std::memchr(data + start, '\n', end - start);
        const size_t stop = found ? size_t(static_cast<const char*>(found) - data) : end;
        if (stop > start) {
          if (!out.write(data + start, stop - start)) return exportFailed(out.error());
          lineOpen = true;
        }
        if (!found) break;
        if (lineOpen) {
          if (!out.write("\n", 1)) return exportFailed(out.error());
          ++entries;
          lineOpen = false;
        }
        start = stop + 1;
      }
    }
    if (lineOpen) {
      if (!out.write("\n", 1)) return exportFailed(out.error());
      ++entries;
    }
  }
  if (entries == 0 && !out.write("\n", 1)) return exportFailed(out.error());
  if (!out.commit()) return exportFailed(out.error());
  return {"Exported " + plural(entries, " audit entry", " audit entries") + " from " + plural(tasks, " task", " tasks") +
          ".", false};
}

FileOutcome exportTasks(const std::vector<AgentTask>& tasks, const std::filesystem::path& destination) {
  std::string text;
  try {
    Json array = Json::array();
    for (const AgentTask& task : tasks) array.push_back(task.toJSON());
    text = encodeJSONFile(array);
  } catch (const std::exception& error) {
    return exportFailed(withoutFinalStop(error.what()));
  }
  Writer out(destination);
  if (!out.open() || !out.write(text.data(), text.size()) || !out.commit()) return exportFailed(out.error());
  return {"Exported " + plural(tasks.size(), " task", " tasks") + ".", false};
}

ImportRead readTaskExport(const std::filesystem::path& file) {
  auto failed = [](const std::string& reason) { return ImportRead{std::nullopt, {"Import failed \u2014 " + reason + ".", true}}; };
  Fd source;
  off_t size = 0;
  std::string reason;
  if (!openRegular(file, source, size, &reason)) return failed(withoutFinalStop(reason));
  if (std::uintmax_t(size) > kImportLimitBytes) return failed("the file is larger than 256 MB");
  std::string text;
  std::string buffer;
  for (;;) {
    buffer.resize(kChunk);
    const ssize_t got = readSome(source.fd, buffer.data(), buffer.size());
    if (got < 0) return failed(std::strerror(errno));
    if (got == 0) break;
    text.append(buffer.data(), size_t(got));
    if (text.size() > kImportLimitBytes) return failed("the file is larger than 256 MB");
  }
  try {
    const Json json = Json::parse(text);
    if (!json.is_array()) return failed("not a Velta Agent task export");
    std::vector<AgentTask> tasks;
    tasks.reserve(json.size());
    for (const Json& record : json) tasks.push_back(AgentTask::fromJSON(record));
    return {std::move(tasks), {}};
  } catch (const std::exception&) {
    return failed("not a Velta Agent task export");
  }
}

std::string importedMessage(const ImportOutcome& outcome) {
  const size_t count = size_t(std::max(outcome.added, 0));
  std::string text = "Imported " + plural(count, " task", " tasks") + " (" + std::to_string(outcome.alreadyPresent) +
                     " already present).";
  if (outcome.repeated == 1) text += " 1 record repeats an id of the file and was skipped.";
  if (outcome.repeated > 1) text += " " + std::to_string(outcome.repeated) + " records repeat ids of the file and were skipped.";
  if (outcome.failed > 0) {
    text += " " + plural(outcome.failed, " task", " tasks") + " could not be saved: " + outcome.failure + ".";
  }
  return text;
}

}  // namespace velta::settings
