// PersistenceService: the one folder under which the program keeps its own files, and the JSON
// coding they are written with (pretty-printed, sorted keys, ISO-8601 dates in whole seconds).
// An immutable value; safe to copy and use from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_coding.h"

namespace velta {

class PersistenceService {
 public:
  // Uses `root`, else <data home>/VeltaAgent. Creates the root (0700) and its Workspaces folder,
  // and sets an existing root that others may enter to 0700; a failure is ignored here and
  // surfaces at the first write.
  explicit PersistenceService(std::optional<std::filesystem::path> root = std::nullopt);

  // The process-wide instance over the default root, built on first use.
  static const PersistenceService& shared();

  const std::filesystem::path& rootDirectory() const { return root_; }
  std::filesystem::path workspacesDirectory() const { return root_ / "Workspaces"; }

  // File text of a JSON document (sorted keys, indented, UTF-8 repaired).
  std::string encode(const Json& json) const { return encodeJSONFile(json); }

  // Writes a record file under the root atomically. Throws FileError.
  void writeJSON(const std::filesystem::path& path, const Json& json, mode_t newFileMode = 0600) const;

  // Reads and parses a file. Throws FileError (unreadable) or DecodingError (not JSON).
  Json readJSON(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace velta
