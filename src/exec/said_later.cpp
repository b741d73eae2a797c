/*
 * Hands lines about a workspace to the registered listeners and keeps on disk those that none of
 * them showed. The record is one JSON object keyed by workspace path, each entry holding up to two
 * string lists, "unread" and "unrestored". Changes go through `changed`, which reads, edits and
 * writes under a file lock, while lookups use `readRecord` without it. Unread lines leave the
 * record when taken; unrestored ones stay until dropped, so they are repeated before each command.
 */
#include "exec/said_later.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "exec/kernel/path_text.h"
#include "model/json_coding.h"
#include "platform/atomic_file.h"
#include "platform/error_line.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "platform/file_lock.h"
#include "platform/folders.h"

namespace velta::saidLater {

namespace {

std::mutex listenersMutex;
// Ordered by id, so `say` calls listeners in the order they were added.
std::map<int, Listener> listeners;  // Guarded by listenersMutex.
int nextID = 1;                     // Guarded by listenersMutex.

std::filesystem::path recordPath() { return applicationDataDirectory() / "checks.json"; }

// Reads the record, lets `change` change it, and writes it back when it did; under the lock, so
// a command line and the app never lose each other's lines. Returns what `change` left.
Json changed(const std::function<bool(Json&)>& change) {
  const std::filesystem::path path = recordPath();
  try {
    // The folder must exist before the lock file in it can be opened.
    std::filesystem::create_directories(path.parent_path());
    FileLock lock = FileLock::exclusive(path.parent_path() / "checks.lock");
    Json record = Json::object();
    try {
      Json read = Json::parse(readWholeFile(path));
      if (read.is_object()) record = std::move(read);
    } catch (const FileError& error) {
      // Only a missing file counts as an empty record. Any other read error leaves through the
      // outer catch before the write, so a record that exists but cannot be read now is not
      // overwritten.
      if (error.errorNumber() != ENOENT && error.errorNumber() != ENOTDIR) throw;
    } catch (const Json::exception&) {
      // An unreadable record is replaced: what it held cannot be said any more, what comes can.
    }
    if (change(record)) writeFileAtomically(path, record.dump(2), 0600);
    return record;
  } catch (const std::exception& error) {
    writeErrorLine("The checks' record " + path.native() + " could not be kept: " + error.what());
    Json record = Json::object();
    change(record);
    return record;
  }
}

// Entries of an unexpected shape are passed over, so a damaged or hand-edited record yields fewer
// lines instead of an exception.
std::vector<std::string> linesOf(const Json& record, const std::string& workspace, const char* kind) {
  std::vector<std::string> lines;
  auto entry = record.find(workspace);
  if (entry == record.end() || !entry->is_object()) return lines;
  auto list = entry->find(kind);
  if (list == entry->end() || !list->is_array()) return lines;
  for (const Json& line : *list) {
    if (line.is_string()) lines.push_back(line.get<std::string>());
  }
  return lines;
}

// The record as it stands, read without the lock: to look before changing.
Json readRecord() {
  try {
    Json record = Json::parse(readWholeFile(recordPath()));
    return record.is_object() ? record : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// Sets `kind` of `workspace` to `lines`, leaving out what is empty.
void put(Json& record, const std::string& workspace, const char* kind, const std::vector<std::string>& lines) {
  // Indexing adds a null entry for a new workspace, which the next line turns into an object.
  Json& entry = record[workspace];
  if (!entry.is_object()) entry = Json::object();
  if (lines.empty()) {
    entry.erase(kind);
  } else {
    entry[kind] = lines;
  }
  // Must stay last: `entry` refers into what this erases.
  if (entry.empty()) record.erase(workspace);
}

}  // namespace

int listen(Listener listener) {
  std::lock_guard lock(listenersMutex);
  const int id = nextID++;
  listeners.emplace(id, std::move(listener));
  return id;
}

void stopListening(int id) {
  std::lock_guard lock(listenersMutex);
  listeners.erase(id);
}

void say(const std::string& workspace, const std::string& line) {
  std::vector<Listener> current;
  {
    // Listeners are copied and then called without the mutex, so a slow one does not block
    // `listen` or `stopListening`. One removed meanwhile can still get this line.
    std::lock_guard lock(listenersMutex);
    for (const auto& [id, listener] : listeners) current.push_back(listener);
  }
  bool shown = false;
  // The call stands left of `||` so that later listeners still get the line after one has shown
  // it.
  for (const Listener& listener : current) shown = listener(workspace, line) || shown;
  if (shown) return;
  changed([&](Json& record) {
    std::vector<std::string> lines = linesOf(record, workspace, "unread");
    lines.push_back(line);
    put(record, workspace, "unread", lines);
    return true;
  });
}

std::vector<std::string> takeUnread(const std::string& workspace) {
  std::vector<std::string> lines;
  // Nothing made in the data folder when there is nothing to take.
  if (linesOf(readRecord(), workspace, "unread").empty()) return lines;
  // Looked up again under the lock, since another process may have taken the lines after the first
  // look.
  changed([&](Json& record) {
    lines = linesOf(record, workspace, "unread");
    if (lines.empty()) return false;
    put(record, workspace, "unread", {});
    return true;
  });
  return lines;
}

std::vector<std::string> beforeNextCommand(const std::filesystem::path& folder,
                                           const std::vector<std::string>& saidAlready) {
  // Records are keyed by real path; a folder that cannot be resolved is looked up as given.
  const std::string workspace = kernel::realPath(folder).value_or(folder.native());
  std::vector<std::string> lines;
  for (std::string& line : takeUnread(workspace)) {
    // With "a" and "b" unread and "a" said already, only "b" is returned, yet both have left the
    // record.
    if (std::find(saidAlready.begin(), saidAlready.end(), line) == saidAlready.end()) lines.push_back(std::move(line));
  }
  for (const std::string& line : unrestored(workspace)) lines.push_back(kStillNotUndone + line);
  return lines;
}

void keepUnrestored(const std::string& workspace, const std::vector<std::string>& add) {
  changed([&](Json& record) {
    std::vector<std::string> lines = linesOf(record, workspace, "unrestored");
    const size_t before = lines.size();
    for (const std::string& line : add) {
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
    // Lines are only ever added here, so an equal size means nothing new and no write. With "a"
    // kept, adding "a", "b", "b" leaves "a", "b".
    if (lines.size() == before) return false;
    put(record, workspace, "unrestored", lines);
    return true;
  });
}

void dropUnrestored(const std::string& workspace) {
  // Spares the usual case, with nothing kept, the lock and the creation of the data folder.
  if (unrestored(workspace).empty()) return;
  changed([&](Json& record) {
    if (linesOf(record, workspace, "unrestored").empty()) return false;
    put(record, workspace, "unrestored", {});
    return true;
  });
}

std::vector<std::string> unrestored(const std::string& workspace) {
  return linesOf(readRecord(), workspace, "unrestored");
}

}  // namespace velta::saidLater
