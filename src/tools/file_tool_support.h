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
#include <vector>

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

// The secret places (safety/places/credential_places.h) a listing or search walks past: their
// contents are never returned, whatever folder the walk starts in; each is counted and named so
// the model can ask for one by its path, which puts it to the user. A walk that starts at or in a
// secret place (the user allowed that very place) passes over nothing.
class SecretWalk {
 public:
  // `root`: where the walk starts, every link on it followed.
  SecretWalk(const std::filesystem::path& root, const std::filesystem::path& workspace);

  // Whether a secret place lies at, in or above the folder at `real` (links followed): only then
  // may one of its entries be one.
  bool near(const std::string& real) const;
  // Whether the entry at `real` (links followed), shown as `shown`, is a secret place; when it is,
  // it is counted.
  bool passOver(const std::string& real, const std::filesystem::path& shown);

  size_t count() const { return passed_.size(); }
  // "[Passed over <n> secret place(s), <verb>: <names> — …]", or empty when none was met.
  std::string summary(std::string_view verb) const;

 private:
  std::string workspace_;
  std::filesystem::path workspacePath_;
  bool insideSecret_ = false;
  std::vector<std::string> passed_;
};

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
