// SearchFilesTool (`search_files`): a recursive grep over the text files under a folder, or over
// one regular file. The pattern is an ICU expression, or a substring when it does not compile.
// It skips `.git`, `.velta`, binary and non-UTF-8 files and files over 2,000,000 bytes, stops at
// 200 matches or 50,000 bytes of match lines, and never follows a symbolic link met on the way,
// so a link in the workspace cannot carry a search outside it; searching outside the workspace
// passes the read gate.
//
// Stateless; safe for concurrent calls. Throws only ToolCancelled, when the context's stop
// token is requested during the search (no audit entry and no result then).
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/tool.h"

namespace velta {

class SearchFilesTool : public NamedTool {
 public:
  static constexpr size_t kMatchCap = 200;
  static constexpr size_t kMatchByteCap = 50000;
  static constexpr uint64_t kLargestFile = 2000000;
  static constexpr size_t kLineCharacters = 250;

  SearchFilesTool();
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;

  // Whether the whole `name` matches the glob, letter case ignored.
  static bool matchGlob(std::string_view glob, std::string_view name);
};

}  // namespace velta
