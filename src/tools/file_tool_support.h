// FileToolSupport: what the five file tools share: reading an integer argument, the read gate
// (free inside the workspace, put to the policy engine outside it) and the write gate (always put
// to the engine), their audit entries and their note chunks.
//
// Stateless; safe from any thread. The gates block while the engine rules, which may include the
// user's answer; they never throw: any refusal or engine error comes back as a denied GateResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/agent_step.h"
#include "model/json_value.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"
#include "tools/tool.h"
#include "tools/workspace_path.h"

namespace velta::FileToolSupport {

// The named argument truncated toward zero when it is a JSON number (clamped to the 64-bit range);
// nullopt when absent or of any other kind. Text is never parsed as a number.
std::optional<int64_t> integer(std::string_view name, const JSONValue& arguments);

// The string argument of that name, or nullptr.
const std::string* string(std::string_view name, const JSONValue& arguments);

struct GateResult {
  std::optional<PolicyDecisionRecord> decision;  // present when the action may go ahead
  std::string deniedReason;                      // otherwise, the whole refusal text

  bool allowed() const { return decision.has_value(); }
};

GateResult clearRead(const WorkspacePath::Resolved& location, const ToolExecutionContext& context,
                     const std::string& explanation);
GateResult clearWrite(const WorkspacePath::Resolved& location, const ToolExecutionContext& context,
                      const std::string& explanation);

// The folder `place` (what a gate judged, every link on it followed), opened along those very
// names without following a link: one met now was put there after the look, and where it leads
// was never judged. With `create`, missing folders are made. Throws FileError saying so.
UniqueFd openJudgedFolder(const std::filesystem::path& place, bool create);

// The regular file at `place` read in its judged folder, a link in its own place refused; failed
// when either has become a link since the look.
FileRead readJudged(const std::filesystem::path& place, std::string& contents, size_t maxBytes = SIZE_MAX - 1);

// Appends the entry of a file tool's action: payload the location's full path, cwd the
// workspace, no exit code.
void audit(const ToolExecutionContext& context, std::string_view toolName, const std::filesystem::path& location,
           PolicyDecisionRecord::Ruling ruling, std::string excerpt);

// The refusal's audit entry ("denied: <reason>") and the error result "<prefix><reason>".
ToolExecutionResult refuse(const ToolExecutionContext& context, std::string_view toolName,
                           const std::filesystem::path& location, std::string_view prefix, const GateResult& gate);

// Sends a note chunk.
void note(const ToolExecutionContext& context, const std::string& text);

}  // namespace velta::FileToolSupport
