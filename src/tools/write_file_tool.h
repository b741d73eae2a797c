// WriteFileTool (`write_file`): creates or replaces a whole text file, making missing parent
// folders. Every write passes the write gate, inside the workspace too. The file is replaced
// atomically and keeps its permission bits, so a failed write leaves the old content in place.
//
// Stateless; safe for concurrent calls. Never throws: every outcome is a result.
#pragma once

#include "tools/tool.h"

namespace velta {

class WriteFileTool : public NamedTool {
 public:
  WriteFileTool();
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;
};

}  // namespace velta
