#include "exec/made_outside.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "exec/child_environment.h"
#include "exec/repository_watch.h"
#include "exec/said_later.h"
#include "platform/atomic_file.h"
#include "platform/descriptor_io.h"
#include "platform/folder_removal.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace velta {

namespace {

// A program is its pid and the time it started: a pid alone may be taken again by another.
std::string startTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The start time is the 22nd field, the 20th after the name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return field;
}

struct Line {
  pid_t pid = 0;
  std::string started;
  std::string place;
};

// Runs `change` over the journal's lines under its lock, and writes back what it leaves.
// Without `create`, no journal means nothing to change. A data folder that is not there is not
// made: a command's launch makes nothing in the home, and the program makes that folder at its
// start anyway.
template <typename Change>
void withJournal(Change change, bool create = true) {
  static std::mutex mutex;  // the lock is the open file's: threads take turns here first
  std::lock_guard guard(mutex);
  const std::filesystem::path data = applicationDataDirectory();
  UniqueFd fd(::open((data / "made-outside").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600));
  if (!fd.valid() && !create && errno == ENOENT) return;
  if (!fd.valid()) throw std::system_error(errno, std::system_category(), "journal of what the program makes");
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  std::vector<Line> lines;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    Line line;
    std::istringstream fields(row);
    if (!(fields >> line.pid >> line.started) || !std::getline(fields >> std::ws, line.place) || line.place.empty()) {
      continue;
    }
    lines.push_back(std::move(line));
  }
  change(lines);
  std::string out;
  for (const Line& line : lines) out += std::to_string(line.pid) + " " + line.started + " " + line.place + "\n";
  if (out == text) return;
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), out.data(), out.size(), 0) != ssize_t(out.size())) {
    throw std::system_error(errno, std::system_category(), "journal of what the program makes");
  }
}

std::once_flag swept;

void strikeOff(const std::string& place) {
  try {
    withJournal([&](std::vector<Line>& lines) {
      std::erase_if(lines, [&](const Line& line) { return line.place == place; });
    }, false);
  } catch (const std::exception&) {
    // Struck off at the next start instead, when this program is gone.
  }
}

// Every name this program journals starts so.
constexpr std::string_view kPrefix = "velta-";

}  // namespace

void removeWholeFolder(const std::filesystem::path& folder) {
  // By descriptor and stopping at mounts: a job of the command may still swap a folder for a link.
  removeFolderTree(folder, ClosedFolders::opened);
}

namespace {

// Every pending check's record: "<pid> <start time>\n<workspace>\n<state>".
std::filesystem::path pendingFolder() { return applicationDataDirectory() / "pending-checks"; }

// Runs the checks that programs now gone left pending, each once: a program starting beside this
// one finds the record locked, or gone.
void runLeftChecks() {
  std::error_code error;
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(pendingFolder(), error)) {
    if (entry.is_regular_file(error)) records.push_back(entry.path());
  }
  const std::vector<std::string> environment = processEnvironment();
  for (const std::filesystem::path& record : records) {
    UniqueFd fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::istringstream in(readToEnd(fd.get()).value_or(""));
    pid_t pid = 0;
    std::string started, workspace;
    in >> pid >> started;
    in.ignore(1);
    std::getline(in, workspace);
    if (!started.empty() && startTimeOf(pid) == started) continue;  // its program still runs
    const std::string state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto watch = RepositoryWatch::resume(workspace, state, environment)) {
      const RepositoryWatch::Outcome outcome = watch->check();
      for (const std::string& line : outcome.lines) {
        saidLater::say(workspace, "After a command whose program ended before its check: " + line);
      }
      if (!outcome.restored) saidLater::keepUnrestored(workspace, outcome.unrestored);
    }
    ::unlink(record.c_str());
  }
}

}  // namespace

std::string journalPendingCheck(const std::string& workspace, const std::string& state) {
  const std::filesystem::path folder = pendingFolder();
  // Made only inside a data folder that is there, as the journal is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  static const std::string started = startTimeOf(::getpid());
  static std::atomic<unsigned> number{0};
  const std::string name = std::to_string(::getpid()) + "-" + started + "-" + std::to_string(++number);
  const std::string text = std::to_string(::getpid()) + " " + started + "\n" + workspace + "\n" + state;
  // Not flushed to disk: it is there for a program killed, not for a machine that lost power, and
  // a record cut short reads as nothing and is struck off.
  const std::string path = (folder / name).native();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return "";
  if (!writeWhole(fd.get(), text)) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

void strikePendingCheck(const std::string& record) {
  if (!record.empty()) ::unlink(record.c_str());
}

void sweepLeftByEndedPrograms() {
  try {
    runLeftChecks();
  } catch (const std::exception&) {
    // Tried again at the next start.
  }
  withJournal([](std::vector<Line>& lines) {
    std::erase_if(lines, [](const Line& line) {
      if (startTimeOf(line.pid) == line.started && !line.started.empty()) return false;  // still running
      // Only what this program makes, as it made it: a line naming anything else removes nothing.
      struct stat info {};
      const std::filesystem::path place(line.place);
      if (place.is_absolute() && place.filename().native().starts_with(kPrefix) &&
          ::lstat(line.place.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
        removeWholeFolder(place);
        // What could not go yet (a process of it still ending) is tried again at a later start.
        return ::lstat(line.place.c_str(), &info) != 0;
      }
      return true;
    });
  }, false);
}

std::string makeJournaledFolder(const std::string& base, const std::string& prefix) {
  if (!prefix.starts_with(kPrefix)) throw std::system_error(EINVAL, std::system_category(), "temporary folder");
  try {
    std::call_once(swept, sweepLeftByEndedPrograms);
  } catch (const std::exception&) {
    // Tried again at the next folder made.
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string place = base + "/" + prefix;
    for (int i = 0; i < 6; ++i) place += kLetters[random() % (sizeof kLetters - 1)];
    static const std::string started = startTimeOf(::getpid());
    // A data folder that cannot hold the journal loses only the removal after a crash.
    bool journaled = true;
    try {
      withJournal([&](std::vector<Line>& lines) { lines.push_back({::getpid(), started, place}); });
    } catch (const std::exception&) {
      journaled = false;
    }
    if (::mkdir(place.c_str(), 0700) == 0) return place;
    const int made = errno;
    // Another's by that name, or never made: only the line goes.
    if (journaled) strikeOff(place);
    if (made != EEXIST) throw std::system_error(made, std::system_category(), "temporary folder");
  }
  throw std::system_error(EEXIST, std::system_category(), "temporary folder");
}

void removeJournaledFolder(const std::string& folder) {
  removeWholeFolder(folder);
  strikeOff(folder);
}

}  // namespace velta
