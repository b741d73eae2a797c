// EditFileTool (`edit_file`): replaces an exact, unique piece of text in an existing file (or
// every occurrence with `replace_all`). Whether the edit applies is found before the write gate,
// so no approval is asked for an edit that cannot apply; outside the workspace the read gate comes
// first, since the match count tells the model about the file's content; after the gate the file is read again,
// and a file that changed while the user was asked is left alone with an error result instead of
// being overwritten by an edit of its old content. The file is replaced atomically and keeps its
// permission bits.
//
// Stateless; safe for concurrent calls. Never throws: every outcome is a result.
#pragma once

#include "tools/tool.h"

namespace velta {

class EditFileTool : public NamedTool {
 public:
  EditFileTool();
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;
};

}  // namespace velta
