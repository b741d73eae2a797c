#include "state/store_file.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/error_line.h"
#include "platform/file_access.h"
#include "platform/file_error.h"

namespace velta {

namespace {

// "20260617T080000Z": sortable, and free of characters some tools mind in file names.
std::string compactUTC(Date date) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(date);
  auto day = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss time(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02ld%02ld%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(time.hours().count()), long(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace

std::string capText(size_t cap) {
  constexpr size_t kMB = size_t(1) << 20;
  return cap % kMB == 0 ? std::to_string(cap / kMB) + " MB" : std::to_string(cap) + " bytes";
}

StoreFile::StoreFile(std::filesystem::path path, const Clock& clock, size_t cap)
    : path_(std::move(path)), clock_(clock), cap_(cap) {}

std::optional<Json> StoreFile::readJSON() {
  std::string text;
  try {
    text = readWholeFile(path_, cap_, FinalLink::refuse);
  } catch (const FileError& e) {
    // Missing, or a folder in its place: nothing of the user's to protect. Anything else that
    // exists but cannot be read is kept aside before a write.
    int error = e.errorNumber();
    if (error != ENOENT && error != ENOTDIR && error != EISDIR) damaged_ = true;
    return std::nullopt;
  }
  try {
    return decodeJSONText(text);
  } catch (const DecodingError&) {
    damaged_ = true;
    return std::nullopt;
  }
}

bool StoreFile::setAside() {
  const std::string base = path_.string() + ".corrupt-" + compactUTC(clock_.now());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      writeErrorLine("Could not read " + path_.string() + "; kept it as " + target);
      return true;
    }
    if (errno == ENOENT) return true;  // gone meanwhile: nothing left to protect
    if (errno != EEXIST) return false;
  }
  return false;
}

bool StoreFile::write(std::string_view text) {
  // A file the next start would refuse to read is no save: the one there stays.
  if (text.size() > cap_) {
    problem_ = path_.string() + " would take " + std::to_string(text.size()) + " bytes, more than the " +
               capText(cap_) + " it is read back with; not written, the file keeps what it had";
    return false;
  }
  if (damaged_) {
    if (!setAside()) {
      problem_ = path_.string() + " cannot be read and could not be kept aside (" + std::strerror(errno) +
                 "); it is left as it is";
      return false;
    }
    damaged_ = false;
  }
  try {
    writeFileAtomicallyWithMode(path_, text, 0600);
  } catch (const std::exception& e) {
    problem_ = e.what();
    return false;
  }
  problem_.reset();
  return true;
}

bool StoreFile::writeIsNews(std::string_view text, bool eachFailure) {
  const bool failedBefore = problem_.has_value();
  const bool written = write(text);
  return written == failedBefore || (!written && eachFailure);
}

int exitStatusAfterSavingStores(const std::vector<SavedStore*>& stores, int status) {
  bool lost = false;
  for (SavedStore* store : stores) {
    if (store->saveAgain()) continue;
    if (!lost) writeErrorLine("These could not be saved; their latest changes are lost:");
    lost = true;
    writeErrorLine(store->savedWhat() + ": " + store->saveProblem().value_or("not written"));
  }
  return lost && status == 0 ? 1 : status;
}

}  // namespace velta
