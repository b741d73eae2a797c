// What the kernel holds a command to: nothing written and no socket (readOnly), writes only in
// the workspace (workspace), or as the program itself (none). The gate chooses it, the execution
// service has the kernel hold it.
#pragma once

namespace velta {

enum class ExecutionLimit { readOnly, workspace, none };

// "read-only", "workspace", "none"
const char* limitName(ExecutionLimit limit);

// The limit one step looser than `limit`: read-only to workspace, workspace to none.
ExecutionLimit loosened(ExecutionLimit limit);

}  // namespace velta
