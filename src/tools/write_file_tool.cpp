#include "tools/write_file_tool.h"

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "tools/file_tool_support.h"
#include "tools/tool_schema.h"
#include "tools/workspace_path.h"
#include "workspace/workspace_manager.h"

namespace velta {

namespace {
constexpr const char* kWriteFileName = "write_file";
}

WriteFileTool::WriteFileTool()
    : NamedTool(kWriteFileName,
                "Create or overwrite a text file with the given content. Paths are relative to the task workspace; "
                "parent directories are created automatically. Writing outside the workspace always requires user "
                "approval. To change part of an existing file, prefer edit_file — it is safer than rewriting the "
                "whole file.") {}

JSONValue WriteFileTool::parametersSchema() const {
  return objectSchema({{"path", "string", "File path, relative to the workspace (or absolute)."},
                       {"content", "string", "The complete file content to write."}},
                      {"path", "content"});
}

ToolExecutionResult WriteFileTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  using namespace FileToolSupport;
  const std::string* pathText = string("path", arguments);
  const std::string* content = string("content", arguments);
  if (pathText == nullptr || content == nullptr) {
    return ToolExecutionResult::failure("write_file: `path` and `content` are both required.");
  }
  auto location = WorkspacePath::resolve(*pathText, context.workspaceURL);
  std::string display = WorkspacePath::display(location.url, context.workspaceURL);
  const bool existed = fileKindAt(location.url) != FileKind::missing;
  const std::string bytes = std::to_string(content->size()) + " bytes";
  // Where the links lead is what is asked about and written: a link is written through, as a
  // shell's redirection writes, never replaced.
  const std::filesystem::path& place = location.place();

  GateResult gate =
      clearWrite(location, context, (existed ? "Overwrite " : "Create ") + place.string() + " (" + bytes + ")");
  if (!gate.allowed()) return refuse(context, kWriteFileName, place, "Write not permitted: ", gate);

  try {
    // In the folder judged, created along the judged names: a link swapped in since is not written through.
    UniqueFd folder = openJudgedFolder(place.parent_path(), true);
    writeFileAtomicallyAt(folder.get(), place.filename().native(), *content, place);
  } catch (const std::exception& error) {
    audit(context, kWriteFileName, place, gate.decision->ruling, std::string("failed: ") + error.what());
    return ToolExecutionResult::failure(std::string("write_file failed: ") + error.what());
  }

  if (context.workspaceManager) context.workspaceManager->noteFileTouched(location.url, existed);
  audit(context, kWriteFileName, place, gate.decision->ruling, (existed ? "overwrote " : "created ") + bytes);
  note(context, (existed ? "overwrote " : "created ") + display + " (" + bytes + ")");
  return ToolExecutionResult::success((existed ? "Overwrote " : "Created ") + display + " (" + bytes + ").");
}

}  // namespace velta
