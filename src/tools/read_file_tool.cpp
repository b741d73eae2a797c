#include "tools/read_file_tool.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "platform/file_access.h"
#include "tools/file_tool_support.h"
#include "tools/tool_schema.h"
#include "tools/workspace_path.h"

namespace velta {

namespace {

constexpr const char* kReadFileName = "read_file";
constexpr const char* kPathDescription = "File path, relative to the workspace (or absolute).";

}  // namespace

ReadFileTool::ReadFileTool()
    : NamedTool(kReadFileName,
                "Read a text file. Paths are relative to the task workspace; reading outside the workspace "
                "requires user approval. Returns numbered lines. Output is capped at ~50KB per call — for larger "
                "files, page through with `offset` (1-based first line) and `limit` (line count). Always read a "
                "file before editing it with edit_file.") {}

JSONValue ReadFileTool::parametersSchema() const {
  return objectSchema({{"path", "string", kPathDescription},
                       {"offset", "integer", "1-based line number to start reading from."},
                       {"limit", "integer", "Maximum number of lines to return."}},
                      {"path"});
}

ToolExecutionResult ReadFileTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  using namespace FileToolSupport;
  const std::string* pathText = string("path", arguments);
  if (pathText == nullptr) return ToolExecutionResult::failure("read_file: missing required parameter `path`.");
  std::optional<int64_t> offset = integer("offset", arguments);
  std::optional<int64_t> limit = integer("limit", arguments);

  auto location = WorkspacePath::resolve(*pathText, context.workspaceURL);
  std::string display = WorkspacePath::display(location.url, context.workspaceURL);
  std::string fullPath = location.place().string();
  GateResult gate = clearRead(location, context, "Read " + fullPath);
  if (!gate.allowed()) return refuse(context, kReadFileName, location.place(), "Read not permitted: ", gate);

  if (fileKindAt(location.url) == FileKind::missing) {
    return ToolExecutionResult::failure("read_file: no file at " + display + ".");
  }
  std::string bytes;
  switch (readJudged(location.place(), bytes)) {
    case FileRead::ok:
      break;
    case FileRead::notRegularFile:
      return ToolExecutionResult::failure("read_file: " + display +
                                          " is not a regular file (a pipe, socket or device); only files can be read.");
    case FileRead::missing:
      return ToolExecutionResult::failure("read_file: no file at " + display + ".");
    default:
      return ToolExecutionResult::failure("read_file: could not read " + fullPath + ".");
  }
  if (!isValidUtf8(bytes)) {
    return ToolExecutionResult::failure("read_file: " + location.url.filename().string() + " is not UTF-8 text (" +
                                        std::to_string(bytes.size()) + " bytes).");
  }

  std::vector<std::string_view> lines = splitLines(bytes);
  const int64_t lineCount = int64_t(lines.size());
  const int64_t first = std::max<int64_t>(offset.value_or(1), 1);
  const int64_t lineLimit = limit ? std::max<int64_t>(*limit, 0) : INT64_MAX;
  if (first > lineCount) {
    return ToolExecutionResult::failure("read_file: offset " + std::to_string(first) +
                                        " is past the end of the file (" + std::to_string(lineCount) + " lines).");
  }

  std::string output;
  int64_t taken = 0;
  bool cutBySize = false;
  for (int64_t index = first - 1; index < lineCount; ++index) {
    if (taken >= lineLimit) break;
    std::string piece = std::to_string(index + 1) + "\t";
    piece.append(lines[size_t(index)]);
    piece += '\n';
    if (output.size() + piece.size() > kOutputByteCap) {
      cutBySize = true;
      break;
    }
    output += piece;
    ++taken;
  }
  bool moreLeft = first - 1 + taken < lineCount;
  if (cutBySize || (taken >= lineLimit && moreLeft)) {
    output += "… [truncated — file has " + std::to_string(lineCount) + " lines; continue with offset=" +
              std::to_string(first + taken) + "]\n";
  }

  audit(context, kReadFileName, location.place(), PolicyDecisionRecord::Ruling::autoAllowed,
        "read " + std::to_string(taken) + " lines from line " + std::to_string(first));
  note(context, "read " + display + " (" + std::to_string(taken) + " lines)");
  return ToolExecutionResult::success(std::move(output));
}

}  // namespace velta
