// StoreFile: the one JSON file a small store keeps in the persistence root (AgentSettings.json,
// appearance.json, personas.json, templates.json). Reading never writes; a file that exists but
// does not decode is remembered as damaged, and before the first write replaces it, it is moved
// aside as "<name>.corrupt-<UTC time>" with one line on standard error naming both paths, so
// the user's data is never silently overwritten. When that move fails the write is skipped.
// Writes are atomic and leave the file 0600.
//
// Thread rule: used by one main-thread store. No call throws; failures are reported by result.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "model/json_coding.h"
#include "platform/clock.h"

namespace velta {

class StoreFile {
 public:
  explicit StoreFile(std::filesystem::path path, const Clock& clock = SystemClock::instance());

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
  // written.
  bool write(std::string_view text);

  const std::filesystem::path& path() const { return path_; }
  bool damaged() const { return damaged_; }

 private:
  std::optional<Json> readJSON();
  bool setAside();

  std::filesystem::path path_;
  const Clock& clock_;
  bool damaged_ = false;
};

}  // namespace velta
