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
#include "safety/policy/audit_log.h"
#include "state/store_file.h"
#include "state/task_file_writer.h"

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

namespace {

// One task as it stands in the export's array: the file's own coding, one level in.
std::string exportRecord(const AgentTask& task) {
  const std::string text = encodeJSONFile(task.toJSON());
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  out += "  ";
  for (const char c : text) {
    out += c;
    if (c == '\n') out += "  ";  // a string never holds a raw line feed: only the layout's get one
  }
  return out;
}

}  // namespace

FileOutcome exportTasks(const std::vector<AgentTask>& tasks, const std::filesystem::path& destination,
                        size_t recordLimit) {
  // Task by task, so that a large export never needs more than one task's text at once.
  Writer out(destination);
  if (!out.open()) return exportFailed(out.error());
  std::vector<std::string> notBack;  // "“<title>”: <why>", one per text left as its note
  size_t tasksShort = 0;
  if (!out.write("[", 1)) return exportFailed(out.error());
  for (size_t i = 0; i < tasks.size(); ++i) {
    const AgentTask& task = tasks[i];
    std::vector<std::string> missing;
    std::string text;
    try {
      // Texts moved to the workspace go in whole: the export must not depend on a folder that
      // another machine lacks or that "Delete Task & Workspace" removes.
      text = exportRecord(withMovedTextsBack(task, recordLimit, &missing));
      if (text.size() > recordLimit) {
        missing = {"whole it would pass " + capText(recordLimit) + ", the most one task of an export may take"};
        text = exportRecord(task);
      }
    } catch (const std::exception& error) {
      return exportFailed(withoutFinalStop(error.what()));
    }
    if (text.size() > recordLimit)
      return exportFailed("\u201c" + task.title + "\u201d would take " + std::to_string(text.size()) +
                          " bytes, more than the " + capText(recordLimit) + " one task of an export may take");
    if (!missing.empty()) ++tasksShort;
    for (std::string& why : missing) notBack.push_back("\u201c" + task.title + "\u201d: " + std::move(why));
    if (!out.write(i == 0 ? "\n" : ",\n", i == 0 ? 1 : 2) || !out.write(text.data(), text.size()))
      return exportFailed(out.error());
  }
  if (!out.write(tasks.empty() ? "]" : "\n]", tasks.empty() ? 1 : 2) || !out.commit()) return exportFailed(out.error());
  std::string message = "Exported " + plural(tasks.size(), " task", " tasks") + ".";
  if (notBack.empty()) return {message, false};
  // Written, but not all of it whole: said, so that nobody takes it for a full backup.
  message += " " + plural(notBack.size(), " text", " texts") + " of " + plural(tasksShort, " task", " tasks") +
             " moved to " + (tasksShort == 1 ? "its workspace" : "their workspaces") +
             " could not be read back and " + (notBack.size() == 1 ? "is" : "are") + " in it only as " +
             (notBack.size() == 1 ? "its note" : "their notes") + " (" + withoutFinalStop(notBack.front()) + ").";
  return {message, true};
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

ImportRead readTaskExport(const std::filesystem::path& file, size_t recordLimit) {
  auto failed = [](const std::string& reason) { return ImportRead{std::nullopt, {"Import failed \u2014 " + reason + ".", true}}; };
  const std::string notAnExport = "not a Velta Agent task export";
  Fd source;
  off_t size = 0;
  std::string reason;
  if (!openRegular(file, source, size, &reason)) return failed(withoutFinalStop(reason));
  // The array is read record by record as the file streams in: a file of any size is read with
  // one record's text in memory at a time, each record held to the limit the export keeps.
  enum class At { start, element, inElement, afterElement, end } at = At::start;
  bool first = true;
  bool inString = false;
  bool escaped = false;
  int depth = 0;
  size_t offset = 0;  // bytes of the file read before the chunk
  std::string record;
  std::vector<AgentTask> tasks;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t got = readSome(source.fd, buffer.data(), buffer.size());
    if (got < 0) return failed(std::strerror(errno));
    if (got == 0) break;
    const std::string_view chunk(buffer.data(), size_t(got));
    size_t begun = 0;  // where the record's part in this chunk starts
    for (size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      switch (at) {
        case At::start:
          if (offset + i < 3 && c == "\xEF\xBB\xBF"[offset + i]) continue;  // a byte-order mark
          if (isJsonSpace(c)) continue;
          if (c != '[') return failed(notAnExport);
          at = At::element;
          continue;
        case At::element:
          if (isJsonSpace(c)) continue;
          if (c == ']' && first) {
            at = At::end;
            continue;
          }
          if (c != '{') return failed(notAnExport);
          at = At::inElement;
          depth = 0;
          begun = i;
          break;
        case At::afterElement:
          if (isJsonSpace(c)) continue;
          if (c == ',') {
            at = At::element;
          } else if (c == ']') {
            at = At::end;
          } else {
            return failed(notAnExport);
          }
          continue;
        case At::end:
          if (isJsonSpace(c)) continue;
          return failed(notAnExport);
        case At::inElement:
          break;
      }
      // Inside a record: only its bounds are looked for here; the JSON parser judges the rest.
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        record.append(chunk.substr(begun, i + 1 - begun));
        if (record.size() > recordLimit)
          return failed("a task in the file is larger than " + capText(recordLimit) + ", the most one task may take");
        try {
          tasks.push_back(AgentTask::fromJSON(decodeJSONText(record)));
        } catch (const std::exception&) {
          return failed(notAnExport);
        }
        record.clear();
        first = false;
        at = At::afterElement;
      }
    }
    if (at == At::inElement) {
      record.append(chunk.substr(begun));
      if (record.size() > recordLimit)
        return failed("a task in the file is larger than " + capText(recordLimit) + ", the most one task may take");
    }
    offset += chunk.size();
  }
  if (at != At::end) return failed(notAnExport);
  return {std::move(tasks), {}};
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
