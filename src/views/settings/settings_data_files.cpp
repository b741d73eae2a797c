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
#include "platform/internal_folder.h"
#include "platform/text.h"
#include "safety/audit_log.h"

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
  for (const auto& workspace : workspacePaths) {
    if (!workspace) continue;
    // The log's own reader: a link in place of .velta or of the file is refused, never followed,
    // so nothing from outside the workspace can slip into an export the user may share.
    const std::filesystem::path file = AuditLog::fileIn(*workspace);
    std::string text;
    try {
      text = InternalFolder::open(file.parent_path(), false).readFile(file.filename().string(), AuditLog::kReadCap);
    } catch (const std::exception&) {
      continue;
    }
    if (text.empty() || !isValidUtf8(text)) continue;
    ++tasks;
    std::string_view rest(text);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (line.empty()) continue;
      if (!out.write(line.data(), line.size()) || !out.write("\n", 1)) return exportFailed(out.error());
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
  // A folder belongs to one task: an imported task never shares another's.
  if (outcome.workspaceTaken == 1)
    text += " 1 task's workspace folder is another task's: it was imported without one, and its next run makes its own.";
  if (outcome.workspaceTaken > 1)
    text += " " + std::to_string(outcome.workspaceTaken) +
            " tasks' workspace folders are other tasks': they were imported without one, and each next run makes its own.";
  if (outcome.failed > 0) {
    text += " " + plural(outcome.failed, " task", " tasks") + " could not be saved: " + outcome.failure + ".";
  }
  return text;
}

}  // namespace velta::settings
