#include "tools/applescript_tool.h"
#include "tools/edit_file_tool.h"
#include "tools/list_dir_tool.h"
#include "tools/read_file_tool.h"
#include "tools/search_files_tool.h"
#include "tools/shell_tool.h"
#include "tools/tool_registry.h"
#include "tools/write_file_tool.h"

namespace velta {

ToolRegistry ToolRegistry::standard(std::shared_ptr<ExecutionService> executor) {
  return ToolRegistry({
      std::make_shared<ShellTool>(executor),
      std::make_shared<AppleScriptTool>(executor),
      std::make_shared<ReadFileTool>(),
      std::make_shared<WriteFileTool>(),
      std::make_shared<EditFileTool>(),
      std::make_shared<ListDirTool>(),
      std::make_shared<SearchFilesTool>(),
  });
}

}  // namespace velta
