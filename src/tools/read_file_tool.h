// ReadFileTool (`read_file`): a text file's lines, numbered and paged by `offset` and `limit`,
// at most 50,000 bytes of them per call. Reading outside the workspace passes the read gate.
// Only a regular file is read: a pipe, socket or device is refused with an error result.
//
// Stateless; safe for concurrent calls. Never throws: every outcome is a result.
#pragma once

#include "tools/tool.h"

namespace velta {

class ReadFileTool : public NamedTool {
 public:
  static constexpr size_t kOutputByteCap = 50000;

  ReadFileTool();
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;
};

}  // namespace velta
