#include "views/settings/settings_data_files.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/persistence.h"
#include "platform/atomic_file.h"
#include "platform/export_file.h"
#include "platform/file_error.h"
#include "platform/internal_folder.h"
#include "platform/unique_fd.h"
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

// The part written goes with its ExportFile: an export is whole or not there.
FileOutcome exportCancelled(const std::filesystem::path& destination) {
  std::error_code error;
  const bool kept = std::filesystem::exists(destination, error);
  return {"Export cancelled; " + (kept ? destination.string() + " is as it was." : std::string("no file was written.")),
          false, true};
}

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

// The export's file (ExportFile): written beside the file it lands on and renamed over it only
// when whole, so a failure leaves an existing file as it was. Every failure names the file and
// the system's reason.
class Writer {
 public:
  explicit Writer(std::filesystem::path destination) : destination_(std::move(destination)) {}
  bool open() {
    try {
      file_.emplace(destination_);
      return true;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  bool write(const char* data, size_t size) {
    try {
      file_->write(std::string_view(data, size));
      return true;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  bool commit() {
    try {
      file_->commit();
      return true;
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }
  std::filesystem::path destination_;
  std::optional<ExportFile> file_;
  std::string error_;
};

}  // namespace

FileOutcome exportAuditLogs(const std::vector<std::optional<std::string>>& workspacePaths,
                            const std::filesystem::path& destination, std::stop_token stop) {
  Writer out(destination);
  if (!out.open()) return exportFailed(out.error());
  size_t entries = 0;
  size_t tasks = 0;
  std::vector<std::string> notRead;  // "<file>: <why>", one per log left out or cut
  for (const auto& workspace : workspacePaths) {
    if (stop.stop_requested()) return exportCancelled(destination);
    if (!workspace) continue;
    // The log's own reader: a link in place of .velta or of the file is refused, never followed,
    // so nothing from outside the workspace can slip into an export the user may share.
    const std::filesystem::path file = AuditLog::fileIn(*workspace);
    std::string text;
    uint64_t leftOut = 0;
    try {
      text = InternalFolder::open(file.parent_path(), false)
                 .readFileTail(file.filename().string(), AuditLog::kReadCap, &leftOut);
    } catch (const FileError& error) {
      // A workspace whose runs never acted has no log: nothing is missing there.
      if (error.errorNumber() != ENOENT) notRead.push_back(withoutFinalStop(error.what()));
      continue;
    } catch (const std::exception& error) {
      notRead.push_back(file.string() + ": " + withoutFinalStop(error.what()));
      continue;
    }
    if (leftOut > 0)
      notRead.push_back(file.string() + ": its first " + std::to_string(leftOut) + " bytes, past the " +
                        capText(AuditLog::kReadCap) + " read of one log");
    if (text.empty()) continue;
    if (!isValidUtf8(text)) {
      notRead.push_back(file.string() + ": not UTF-8 text");
      continue;
    }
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
  auto notReadText = [&] {
    std::string text;
    for (size_t i = 0; i < notRead.size(); ++i) text += (i == 0 ? "" : "; ") + notRead[i];
    return text;
  };
  // An export that holds nothing is no backup: said as a failure, the file left as it was.
  if (entries == 0)
    return exportFailed("no audit entries were found" + (notRead.empty() ? std::string(" in the tasks' workspaces")
                                                                          : "; not read: " + notReadText()));
  if (stop.stop_requested()) return exportCancelled(destination);
  if (!out.commit()) return exportFailed(out.error());
  std::string message =
      "Exported " + plural(entries, " audit entry", " audit entries") + " from " + plural(tasks, " task", " tasks") + ".";
  if (notRead.empty()) return {message, false};
  return {message + " Not in it: " + notReadText() + ".", true};
}

namespace {

// One task as it stands in the export's array: the file's own coding, one level in.
std::string exportRecord(const Json& record) {
  const std::string text = encodeJSONFile(record);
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

FileOutcome exportTasks(const std::vector<AgentTask>& tasks, const std::filesystem::path& textsFolder,
                        const std::filesystem::path& destination, size_t recordLimit, const TransferWatch* watch) {
  // Task by task, so that a large export never needs more than one task's text at once. A task
  // that cannot go in is named and passed over: the others are still backed up.
  const auto cancelled = [&] { return exportCancelled(destination); };
  Writer out(destination);
  if (!out.open()) return exportFailed(out.error());
  std::string firstShort;    // "“<title>”: <why>", of the first task in it with notes left
  MovedNotes notesLeft;      // texts and runs' steps in the file only as their notes
  std::vector<std::string> notWritten;  // "“<title>” (<why>)", one per task left out
  size_t tasksShort = 0;
  size_t written = 0;
  size_t done = 0;
  if (!out.write("[", 1)) return exportFailed(out.error());
  for (const AgentTask& task : tasks) {
    if (watch != nullptr && watch->stopped()) return cancelled();
    if (watch != nullptr) watch->tell(++done, tasks.size());
    const std::string named = "\u201c" + task.title + "\u201d";
    std::vector<std::string> missing;
    std::string text;
    MovedNotes notes;
    std::optional<WholeTextReader> reader;
    WholeRecord record;
    try {
      // Moved and cut texts go in whole: the export must not depend on a folder that another
      // machine lacks or that deleting the task removes. A cut text is read from its file as it
      // is written, never held whole.
      AgentTask whole = withMovedTextsBack(task, textsFolder, recordLimit, &missing);
      reader.emplace(whole, textsFolder);
      std::vector<UnreadFile> unread;
      record = wholeRecord(whole, *reader, &unread);
      for (const UnreadFile& file : unread) missing.push_back(file.file.string() + ": " + file.reason);
      text = exportRecord(record.json);
      if (record.wholeSize(text) > recordLimit) {
        // Whole it would pass the limit: it goes in as it is stored, every moved text as its note.
        missing.assign(1, "whole it would pass " + capText(recordLimit) + ", the most one task of an export may take");
        record = {};
        const Json stored = task.toJSON();
        text = exportRecord(stored);
        notes = movedNotesIn(task);
        notes.texts += cutNotesIn(stored);
      } else {
        // What was not read back is still a note: counted in what is written, not by files read.
        notes = movedNotesIn(whole);
        notes.texts += record.cutsLeft;
      }
    } catch (const std::exception& error) {
      notWritten.push_back(named + " (" + withoutFinalStop(error.what()) + ")");
      continue;
    }
    if (text.size() > recordLimit) {
      notWritten.push_back(named + " (it would take " + std::to_string(text.size()) + " bytes, more than the " +
                           capText(recordLimit) + " one task of an export may take)");
      continue;
    }
    if (notes.texts + notes.runs > 0) {
      ++tasksShort;
      notesLeft.texts += notes.texts;
      notesLeft.runs += notes.runs;
      if (firstShort.empty())
        firstShort = named + ": " + (missing.empty() ? std::string("their files were not read back") : missing.front());
    }
    if (!out.write(written == 0 ? "\n" : ",\n", written == 0 ? 1 : 2)) return exportFailed(out.error());
    // Written in pieces: a file that changed under it ends the export, which keeps no half task.
    struct WriteFailed {};
    try {
      writeWholeRecord(text, record, *reader, [&](std::string_view piece) {
        if (!out.write(piece.data(), piece.size())) throw WriteFailed{};
      });
    } catch (const WriteFailed&) {
      return exportFailed(out.error());
    } catch (const std::exception& error) {
      return exportFailed(withoutFinalStop(error.what()));
    }
    ++written;
  }
  if (watch != nullptr && watch->stopped()) return cancelled();
  if (!tasks.empty() && written == 0)
    return exportFailed("no task could be written: " + notWritten.front() +
                        (notWritten.size() > 1 ? " and " + std::to_string(notWritten.size() - 1) + " more" : ""));
  if (!out.write(written == 0 ? "]" : "\n]", written == 0 ? 1 : 2) || !out.commit()) return exportFailed(out.error());
  std::string message = notWritten.empty() ? "Exported " + plural(written, " task", " tasks") + "."
                                           : "Exported " + std::to_string(written) + " of " +
                                                 plural(tasks.size(), " task", " tasks") + ".";
  if (!notWritten.empty()) {
    message += " " + plural(notWritten.size(), " task is", " tasks are") + " not in it: ";
    for (size_t i = 0; i < notWritten.size(); ++i) message += (i == 0 ? "" : "; ") + notWritten[i];
    message += ".";
  }
  if (tasksShort > 0) {
    // Written, but not all of it whole: said, so that nobody takes it for a full backup.
    std::string what;
    if (notesLeft.texts > 0) what = plural(notesLeft.texts, " text", " texts");
    if (notesLeft.runs > 0)
      what += (what.empty() ? "" : " and ") + plural(notesLeft.runs, " run's steps", " runs' steps");
    const bool one = notesLeft.texts + notesLeft.runs == 1;
    message += " " + what + " of " + plural(tasksShort, " task", " tasks") + " moved out of " +
               (tasksShort == 1 ? "its task file" : "their task files") + " " +
               (one && notesLeft.texts == 1 ? "is" : "are") + " in it only as " + (one ? "a note" : "notes") + " (" +
               withoutFinalStop(firstShort) + ").";
  }
  return {message, !notWritten.empty() || tasksShort > 0};
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

namespace {

ImportReadEnd importFailed(const std::string& reason) { return {"Import failed \u2014 " + reason + ".", {}}; }

// Deeper than any task record nests: a record past it is no task, and is not parsed (each level
// costs the parser memory, so a crafted record of nothing but brackets would take gigabytes).
constexpr int kMostNesting = 64;

// Reads the open file `fd` (named `file`) from its start; see readTaskExport.
ImportReadEnd readExportFrom(int fd, const std::filesystem::path& file, const std::function<void(AgentTask)>& each,
                             size_t recordLimit) {
  const auto failed = importFailed;
  const std::string notAnExport = "not a Velta Agent task export";
  if (::lseek(fd, 0, SEEK_SET) != 0) return failed(file.string() + ": " + std::strerror(errno));
  // The array is read record by record as the file streams in: a file of any size is read with
  // one record's text in memory at a time, each record held to the limit the export keeps. A
  // record that is too large or no task is passed over and counted; the reading stops only where
  // the file stops being an array of records, and what came before still counts.
  enum class At { start, element, inElement, afterElement, end } at = At::start;
  bool first = true;
  bool inString = false;
  bool escaped = false;
  bool tooLarge = false;
  bool tooDeep = false;
  int depth = 0;
  uint64_t offset = 0;       // bytes of the file read before the chunk
  uint64_t recordStart = 0;  // where the record being read began
  std::optional<uint64_t> stoppedAt;
  size_t tasks = 0;
  size_t largeRecords = 0;
  size_t otherRecords = 0;
  size_t deepRecords = 0;
  size_t repaired = 0;      // records read with bytes that are no UTF-8 replaced
  std::string firstRepaired;
  std::string record;
  std::string buffer(kChunk, '\0');
  auto takeRecord = [&] {
    if (tooDeep) {
      ++deepRecords;
    } else if (tooLarge) {
      ++largeRecords;
    } else {
      std::optional<AgentTask> task;
      try {
        task = AgentTask::fromJSON(decodeJSONText(record));
      } catch (const std::exception&) {
        // A byte that is no UTF-8 (a crafted or damaged file) costs that byte, never the task.
        if (!isValidUtf8(record)) {
          try {
            task = AgentTask::fromJSON(decodeJSONText(repairUtf8(record)));
            if (repaired++ == 0) firstRepaired = "\u201c" + task->title + "\u201d";
          } catch (const std::exception&) {
          }
        }
        if (!task) ++otherRecords;
      }
      if (task) {
        record.clear();
        record.shrink_to_fit();
        ++tasks;
        each(std::move(*task));
      }
    }
    record.clear();
    tooLarge = false;
    tooDeep = false;
    first = false;
  };
  auto grow = [&](std::string_view part) {
    if (tooLarge || tooDeep) return;
    if (record.size() + part.size() > recordLimit) {
      tooLarge = true;
      record.clear();
      record.shrink_to_fit();
      return;
    }
    record.append(part);
  };
  while (!stoppedAt) {
    const ssize_t got = readSome(fd, buffer.data(), buffer.size());
    if (got < 0) return failed(file.string() + ": " + std::strerror(errno));
    if (got == 0) break;
    const std::string_view chunk(buffer.data(), size_t(got));
    size_t begun = 0;  // where the record's part in this chunk starts
    for (size_t i = 0; i < chunk.size() && !stoppedAt; ++i) {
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
          if (c != '{') {
            stoppedAt = offset + i;
            continue;
          }
          at = At::inElement;
          depth = 0;
          begun = i;
          recordStart = offset + i;
          break;
        case At::afterElement:
          if (isJsonSpace(c)) continue;
          if (c == ',') {
            at = At::element;
          } else if (c == ']') {
            at = At::end;
          } else {
            stoppedAt = offset + i;
          }
          continue;
        case At::end:
          if (isJsonSpace(c)) continue;
          stoppedAt = offset + i;
          continue;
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
        if (++depth > kMostNesting && !tooDeep) {
          tooDeep = true;
          record.clear();
          record.shrink_to_fit();
        }
      } else if ((c == '}' || c == ']') && --depth == 0) {
        grow(chunk.substr(begun, i + 1 - begun));
        takeRecord();
        at = At::afterElement;
      }
    }
    if (at == At::inElement && !stoppedAt) grow(chunk.substr(begun));
    offset += chunk.size();
  }
  const size_t skipped = largeRecords + otherRecords + deepRecords;
  std::string note;
  if (repaired > 0)
    note += plural(repaired, " task in the file holds", " tasks in the file hold") + " bytes that are not UTF-8 text (" +
            (repaired == 1 ? "" : "the first ") + firstRepaired + "); " + (repaired == 1 ? "it was" : "they were") +
            " read with each such byte replaced by \uFFFD.";
  if (deepRecords > 0) {
    if (!note.empty()) note += ' ';
    note += plural(deepRecords, " record of the file nests", " records of the file nest") + " deeper than " +
            std::to_string(kMostNesting) + " levels, as no task does, and " + (deepRecords == 1 ? "was" : "were") +
            " not read.";
  }
  if (largeRecords > 0 && !note.empty()) note += ' ';
  if (largeRecords > 0)
    note += plural(largeRecords, " task in the file is", " tasks in the file are") + " larger than " + capText(recordLimit) +
            ", the most one task may take, and " + (largeRecords == 1 ? "was" : "were") + " not read.";
  if (otherRecords > 0) {
    if (!note.empty()) note += ' ';
    note += plural(otherRecords, " record of the file is", " records of the file are") + " not a task and " +
            (otherRecords == 1 ? "was" : "were") + " not read.";
  }
  auto withNote = [&](std::string text) { return note.empty() ? text : text + " " + note; };
  if (at == At::end && !stoppedAt) {
    if (tasks == 0 && skipped > 0 && largeRecords + deepRecords == 0) return failed(notAnExport);
    if (tasks == 0 && largeRecords + deepRecords > 0) return failed(withoutFinalStop(note));
    return {{}, note};
  }
  if (stoppedAt) {
    // The file stops being a list of records there: what came before it is read.
    if (tasks == 0) return failed(notAnExport);
    return {{}, withNote("The file is no list of tasks past byte " + std::to_string(*stoppedAt) + ": the " +
                         plural(tasks, " task", " tasks") + " before it " + (tasks == 1 ? "was" : "were") +
                         " read, nothing after it.")};
  }
  // The file ends before its list does: cut short, by a full disk or a copy that stopped.
  const std::string where = at == At::inElement ? "inside the task that begins at byte " + std::to_string(recordStart)
                            : first              ? "before its first task"
                                                 : "after its last whole task";
  if (tasks == 0 && at == At::start) return failed(notAnExport);
  if (tasks == 0)
    return failed("the file is cut short at byte " + std::to_string(offset) + ", " + where + ", and holds no whole task");
  return {{}, withNote("The file is cut short at byte " + std::to_string(offset) + ", " + where + ": the " +
                       plural(tasks, " whole task", " whole tasks") + " before the cut " + (tasks == 1 ? "was" : "were") +
                       " read; whatever followed is not in the file.")};
}

}  // namespace

ImportReadEnd readTaskExport(const std::filesystem::path& file, const std::function<void(AgentTask)>& each,
                             size_t recordLimit) {
  Fd source;
  off_t size = 0;
  std::string reason;
  if (!openRegular(file, source, size, &reason)) return importFailed(file.string() + ": " + withoutFinalStop(reason));
  return readExportFrom(source.fd, file, each, recordLimit);
}

ImportReader taskExportReader(const std::filesystem::path& file, size_t recordLimit) {
  // Opened at the first reading and read again through the same descriptor: a file put in its
  // place meanwhile (a new backup saved over it) changes nothing. One changed in place is said.
  struct Source {
    Fd fd;
    struct stat first {};
    std::string failure;
    bool opened = false;
  };
  auto source = std::make_shared<Source>();
  return [source, file, recordLimit](const std::function<void(AgentTask)>& each) -> ImportReadEnd {
    if (!source->opened) {
      source->opened = true;
      off_t size = 0;
      std::string reason;
      if (!openRegular(file, source->fd, size, &reason))
        source->failure = file.string() + ": " + withoutFinalStop(reason);
      else if (::fstat(source->fd.fd, &source->first) != 0)
        source->failure = file.string() + ": " + std::strerror(errno);
    } else if (source->failure.empty()) {
      struct stat now {};
      if (::fstat(source->fd.fd, &now) != 0) return importFailed(file.string() + ": " + std::strerror(errno));
      if (now.st_size != source->first.st_size || now.st_mtim.tv_sec != source->first.st_mtim.tv_sec ||
          now.st_mtim.tv_nsec != source->first.st_mtim.tv_nsec)
        return importFailed(file.string() + " changed while it was being imported; import it again once it is whole");
    }
    if (!source->failure.empty()) return importFailed(source->failure);
    return readExportFrom(source->fd.fd, file, each, recordLimit);
  };
}

ImportRead readTaskExport(const std::filesystem::path& file, size_t recordLimit) {
  std::vector<AgentTask> tasks;
  ImportReadEnd end = readTaskExport(file, [&](AgentTask task) { tasks.push_back(std::move(task)); }, recordLimit);
  if (!end.failure.empty()) return {std::nullopt, {std::move(end.failure), true}, {}};
  return {std::move(tasks), {}, std::move(end.note)};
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
  if (outcome.workspaceOutside == 1)
    text += " 1 task's workspace folder (" + outcome.outsideExample +
            ") lies outside Workspaces: it was imported without one, the folder left as it is, and its next run makes its own.";
  if (outcome.workspaceOutside > 1)
    text += " " + std::to_string(outcome.workspaceOutside) + " tasks' workspace folders (such as " + outcome.outsideExample +
            ") lie outside Workspaces: they were imported without one, the folders left as they are, and each next run makes its own.";
  if (outcome.messagesGivenIDs == 1)
    text += " 1 task had messages sharing an id: each was given an id of its own, and nothing of them was lost.";
  if (outcome.messagesGivenIDs > 1)
    text += " " + std::to_string(outcome.messagesGivenIDs) +
            " tasks had messages sharing an id: each was given an id of its own, and nothing of them was lost.";
  if (outcome.failed > 0) {
    text += " " + plural(outcome.failed, " task", " tasks") + " could not be saved: " + outcome.failure + ".";
  }
  return text;
}

FileOutcome importResultOutcome(const ImportResult& result) {
  if (!result.outcome) return {result.readFailure, true, false};
  if (result.cancelled && result.outcome->added == 0 && result.notReached == 0 && result.outcome->failed == 0)
    return {"Import cancelled; no task was imported.", false, true};
  std::string message = importedMessage(*result.outcome);
  if (result.cancelled && result.notReached > 0)
    message += " The import was cancelled: " + plural(result.notReached, " task", " tasks") + " of the file " +
               (result.notReached == 1 ? "was" : "were") + " not imported.";
  if (!result.readNote.empty()) message += " " + result.readNote;
  return {message, result.outcome->failed > 0 || !result.readNote.empty(), result.cancelled};
}

}  // namespace velta::settings
