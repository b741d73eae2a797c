/*
 * Turns one call into a text tree. The path is resolved, put to the read gate and checked to be a
 * folder, then opened along the judged names and walked depth first. The walk appends one line for
 * each entry and shares its line list, entry count and truncation flag across all levels, so the
 * cap holds for the whole tree. Closing notes and the audit entry come after the walk, since both
 * draw on its totals.
 */
#include "tools/list_dir_tool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/natural_order.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "tools/file_tool_support.h"
#include "tools/open_directory.h"
#include "tools/tool_schema.h"
#include "tools/workspace_path.h"

namespace velta {

namespace {

constexpr const char* kListDirName = "list_dir";

// to_chars ignores the locale, which keeps the decimal sign a point. It writes no terminating
// null, so the string is built from the range up to `end`.
std::string oneDecimal(double value, const char* unit) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (error != std::errc()) return "? " + std::string(unit);
  return std::string(buffer, end) + " " + unit;
}

}  // namespace

ListDirTool::ListDirTool()
    : NamedTool(kListDirName,
                "List files and folders. Defaults to the workspace root; pass `path` for a subfolder and `depth` "
                "(default 2) to control recursion. Directories end with '/'; files show their size. Listing outside "
                "the workspace requires user approval. The internal `.velta/` folder and `.git/` contents are "
                "omitted.") {}

JSONValue ListDirTool::parametersSchema() const {
  return objectSchema({{"path", "string", "Directory to list, relative to the workspace (default: workspace root)."},
                       {"depth", "integer", "How many directory levels to descend (default 2)."}},
                      {});
}

// Megabytes are the largest unit. 999 gives "999 B", 1500 is divided to 1.5 and gives "1.5 KB",
// and 2500000000 gives "2500.0 MB".
std::string ListDirTool::format(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  if (bytes < 1000000) return oneDecimal(double(bytes) / 1000.0, "KB");
  return oneDecimal(double(bytes) / 1000000.0, "MB");
}

void ListDirTool::listRecursively(const OpenDirectory& folder, const std::string& indent, int64_t remainingDepth,
                                  std::vector<std::string>& lines, int64_t& count, bool& truncated,
                                  const std::filesystem::path& place, const std::filesystem::path& shown,
                                  FileToolSupport::SecretWalk& secrets) {
  if (remainingDepth < 1 || truncated) return;
  // Asked once per folder, so that entries of a folder with no secret place nearby skip the check
  // by path.
  const bool nearSecret = secrets.near(place.native());
  std::vector<OpenDirectory::Entry> entries = folder.entries();
  // Sorting comes before the cap is applied, so within a folder the entries kept are the first by
  // name, not the first the system returned.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return localizedStandardCompare(a.name, b.name) < 0;
  });
  for (const auto& entry : entries) {
    if (count >= kEntryCap) {
      truncated = true;
      return;
    }
    // Skipped ahead of the count, at every level and whether file or folder, so these names use up
    // none of the cap.
    if (entry.name == ".velta" || entry.name == ".git") continue;
    ++count;
    if (entry.type == OpenDirectory::EntryType::directory) {
      // passOver also records the folder for the closing summary. The folder was counted above, so
      // it takes one of the capped entries although nothing below it is read.
      if (nearSecret && secrets.passOver((place / entry.name).native(), shown / entry.name)) {
        lines.push_back(indent + entry.name + "/  [secret place, not listed]");
        continue;
      }
      lines.push_back(indent + entry.name + "/");
      // With depth 2 the top folder is walked at 2 and its sub-folders at 1; folders found there
      // are named but not opened.
      if (remainingDepth > 1) {
        if (auto child = folder.openChild(entry.name)) {
          listRecursively(*child, indent + "  ", remainingDepth - 1, lines, count, truncated, place / entry.name,
                          shown / entry.name, secrets);
        }
      }
      if (truncated) return;
      continue;
    }
    // Links come here too and show the size of the link itself. An entry whose status cannot be
    // read shows "0 B".
    auto status = folder.entryStatus(entry.name);
    lines.push_back(indent + entry.name + "  (" + format(status ? int64_t(status->st_size) : 0) + ")");
  }
}

ToolExecutionResult ListDirTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  using namespace FileToolSupport;
  const std::string* pathText = string("path", arguments);
  std::optional<int64_t> depthArgument = integer("depth", arguments);
  // A depth of 0 or -3 becomes 1 and 20 becomes 8; a missing or non-numeric depth gives 2.
  const int64_t depth = depthArgument ? std::clamp<int64_t>(*depthArgument, 1, kMaxDepth) : kDefaultDepth;

  auto location = WorkspacePath::resolve(pathText ? *pathText : ".", context.workspaceURL);
  std::string display = WorkspacePath::display(location.url, context.workspaceURL);
  // The gate rules before the kind check, so a refused call does not tell whether the path is a
  // folder.
  GateResult gate = clearRead(location, context, "List " + location.place().string());
  if (!gate.allowed()) return refuse(context, kListDirName, location.place(), "Listing not permitted: ", gate);

  if (fileKindAt(location.url) != FileKind::directory) {
    return ToolExecutionResult::failure("list_dir: " + display + " is not a directory.");
  }

  std::vector<std::string> lines{display == "." ? std::string("workspace root/") : display + "/"};
  int64_t count = 0;
  bool truncated = false;
  // A folder that cannot be opened lists as empty; one that has become a link since the look is
  // not listed through.
  std::optional<OpenDirectory> folder;
  try {
    // The judged descriptor is a temporary that closes at the end of this statement; reopen gives
    // the walk a descriptor of its own.
    folder = OpenDirectory::reopen(openJudgedFolder(location.place(), false).get());
  } catch (const FileError& error) {
    if (error.errorNumber() == ELOOP) return ToolExecutionResult::failure(std::string("list_dir: ") + error.what());
  }
  SecretWalk secrets(location.place(), context.workspaceURL);
  if (folder) listRecursively(*folder, "  ", depth, lines, count, truncated, location.place(), location.url, secrets);
  if (truncated) lines.push_back("… [listing truncated at 500 entries — list a subfolder or lower the depth]");
  // The count is also 0 when the folder holds nothing but the names the walk leaves out.
  if (count == 0) lines.push_back("  [empty]");
  if (secrets.count() > 0) lines.push_back(secrets.summary("not listed"));

  audit(context, kListDirName, location.place(), PolicyDecisionRecord::Ruling::autoAllowed,
        "listed " + std::to_string(count) + " entries (depth " + std::to_string(depth) + ")");
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return ToolExecutionResult::success(std::move(text));
}

}  // namespace velta
