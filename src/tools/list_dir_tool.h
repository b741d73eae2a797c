// ListDirTool (`list_dir`): a folder as an indented tree with file sizes, in a file browser's
// order, to a depth of 1 to 8 (default 2) and at most 500 entries. `.velta` and `.git` are left
// out. Symbolic links are listed as entries but never entered, so a link in the workspace cannot
// carry a listing outside it; listing outside the workspace passes the read gate. A secret folder
// met on the way is named but never entered.
//
// Stateless; safe for concurrent calls. Never throws: every outcome is a result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/file_tool_support.h"
#include "tools/tool.h"

namespace velta {

class OpenDirectory;

class ListDirTool : public NamedTool {
 public:
  static constexpr int64_t kDefaultDepth = 2;
  static constexpr int64_t kMaxDepth = 8;
  static constexpr int64_t kEntryCap = 500;

  ListDirTool();
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;

  // "512 B", "1.5 KB", "12.3 MB": decimal units, one decimal, always a point.
  static std::string format(int64_t bytes);

  // Appends the lines of `folder`'s entries (and, within the remaining depth, of their folders)
  // and counts them; sets `truncated` when an entry is left over at the cap. `place` is where the
  // folder lies (links followed) and `shown` its path as named: a secret folder in it is listed
  // but not entered, and counted in `secrets`.
  static void listRecursively(const OpenDirectory& folder, const std::string& indent, int64_t remainingDepth,
                              std::vector<std::string>& lines, int64_t& count, bool& truncated,
                              const std::filesystem::path& place, const std::filesystem::path& shown,
                              FileToolSupport::SecretWalk& secrets);
};

}  // namespace velta
