// StoreFile: the one JSON file a small store keeps in the persistence root (AgentSettings.json,
// appearance.json, personas.json, templates.json). Reading never writes; a file that exists but
// does not decode is remembered as damaged, and before the first write replaces it, it is moved
// aside as "<name>.corrupt-<UTC time>" with one line on standard error naming both paths, so
// the user's data is never silently overwritten. When that move fails the write is skipped.
// Writes are atomic and leave the file 0600. Nothing is written past the size the file is read
// back with: such a write fails, and the file keeps what it had. A failed write is remembered with its reason until
// a later write succeeds, so the store can say what is not on disk and try again.
//
// Thread rule: used by one main-thread store. No call throws; failures are reported by result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"
#include "platform/clock.h"
#include "platform/file_access.h"

namespace velta {

class StoreFile {
 public:
  // `cap`: the most the file is read back with, and so the most a write may leave in it; the
  // record cap unless a test asks for less.
  explicit StoreFile(std::filesystem::path path, const Clock& clock = SystemClock::instance(),
                     size_t cap = kRecordFileCap);

  // The record `decode` reads from the file; nullopt when the file is missing, unreadable, a
  // folder, not JSON, or refused by `decode` (a DecodingError).
  template <typename Decode>
  auto read(Decode decode) -> std::optional<decltype(decode(std::declval<const Json&>()))> {
    auto json = readJSON();
    if (!json) return std::nullopt;
    try {
      return decode(*json);
    } catch (const DecodingError&) {
      damaged_ = true;
      return std::nullopt;
    }
  }

  // Replaces the file with `text` (setting a damaged file aside first). False when nothing was
  // written; problem() then says why.
  bool write(std::string_view text);
  // write(), then whether its store has news to give: the file fell behind or caught up again,
  // or, with `eachFailure`, failed once more.
  bool writeIsNews(std::string_view text, bool eachFailure);
  // Why the last write failed; nullopt once the file holds what was last written.
  const std::optional<std::string>& problem() const { return problem_; }

  const std::filesystem::path& path() const { return path_; }
  bool damaged() const { return damaged_; }

 private:
  std::optional<Json> readJSON();
  bool setAside();

  std::filesystem::path path_;
  const Clock& clock_;
  const size_t cap_;
  bool damaged_ = false;
  std::optional<std::string> problem_;
};

// A store whose file may be behind what it holds in memory. The window says a failure once and
// the app names what is still unsaved when it ends.
class SavedStore {
 public:
  virtual ~SavedStore() = default;
  // What the store keeps, as the user knows it: "templates", "agent settings".
  virtual std::string savedWhat() const = 0;
  // Why the last write failed; nullopt when the file is up to date.
  virtual std::optional<std::string> saveProblem() const = 0;
  // Writes what is in memory again when the file is behind; whether it is up to date now.
  virtual bool saveAgain() = 0;
};

// When the app ends: tries each store that is behind once more; any still behind are named on
// standard error with the reason, and the exit status becomes 1 (when it was 0).
int exitStatusAfterSavingStores(const std::vector<SavedStore*>& stores, int status);

// A size cap as the user reads it: "64 MB", or "4096 bytes" for one that is no whole number of MB.
std::string capText(size_t cap);

}  // namespace velta
