/*
 * Shared steps of the file tools: reading arguments, asking for permission, opening what was
 * judged, and recording the outcome. A tool passes a resolved location to clearRead or clearWrite,
 * which either decide at once or ask the policy engine about the place the links lead to.
 * openJudgedFolder and readJudged then reach that same place without following links, so a link
 * put there later does not redirect the access. SecretWalk tracks the credential places a folder
 * walk leaves out and words the notice about them.
 */
#include "tools/file_tool_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/atomic_file.h"
#include "platform/file_error.h"
#include "platform/text.h"
#include "safety/policy/audit_log.h"
#include "safety/places/credential_places.h"
#include "safety/places/shell_paths.h"
#include "safety/policy/policy_engine.h"

namespace velta::FileToolSupport {

namespace {

// Turns the engine's answer into a value: a decision, or no decision and a reason. A standard
// exception also ends as a reason, so a check that breaks down does not count as permission.
GateResult askEngine(ActionRequest::Kind kind, const WorkspacePath::Resolved& location,
                     const ToolExecutionContext& context, const std::string& explanation) {
  // The kernel reaches nothing there; no one is asked about it.
  if (location.reached.empty()) {
    return {std::nullopt, location.url.string() + " leads through a loop of symbolic links."};
  }
  // The place the links lead to, which is what the ruling and its reason are about.
  ActionRequest request{kind, location.place().string(), context.workspaceURL, explanation};
  try {
    // The cleared payload is not used: an edited path must not redirect a file tool.
    return {context.policy->clear(request, context.stop).decision, {}};
  } catch (const PolicyDenied& denied) {
    return {std::nullopt, denied.reason()};
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
}

}  // namespace

// Drops the fraction toward zero and clamps to the 64-bit range: 2.9 gives 2, -2.9 gives -2, 1e30
// gives the largest value. Absent or non-numeric arguments give nullopt, leaving the default to
// the caller.
std::optional<int64_t> integer(std::string_view name, const JSONValue& arguments) {
  const JSONValue* value = arguments.member(name);
  if (value == nullptr || value->asNumber() == nullptr) return std::nullopt;
  double x = std::trunc(*value->asNumber());
  // NaN compares false with both bounds below and would reach the cast, which is undefined for it.
  if (std::isnan(x)) return std::nullopt;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  // The comparison includes equality because 2^63 itself does not fit in int64_t. Infinities are
  // caught by the two bounds as well.
  if (x >= kMax) return std::numeric_limits<int64_t>::max();
  if (x <= -kMax) return std::numeric_limits<int64_t>::min();
  return int64_t(x);
}

const std::string* string(std::string_view name, const JSONValue& arguments) {
  const JSONValue* value = arguments.member(name);
  return value ? value->asString() : nullptr;
}

// Only a read inside the workspace and outside credential places is allowed here without the
// engine. A credential file inside the workspace is asked about under the same kind as a file
// outside it.
GateResult clearRead(const WorkspacePath::Resolved& location, const ToolExecutionContext& context,
                     const std::string& explanation) {
  // A workspace above a credential place («~») does not vouch for reading it.
  if (location.isInsideWorkspace && !CredentialPlaces::groupOfFile(location.place().native(), context.workspaceURL)) {
    return {PolicyDecisionRecord{PolicyDecisionRecord::Ruling::autoAllowed, std::string("safe"),
                                 std::string("Read inside the task workspace.")},
            {}};
  }
  return askEngine(ActionRequest::Kind::fileReadOutsideWorkspace, location, context, explanation);
}

// Unlike a read, a write inside the workspace goes to the engine too; the location only selects
// the kind of request.
GateResult clearWrite(const WorkspacePath::Resolved& location, const ToolExecutionContext& context,
                      const std::string& explanation) {
  auto kind = location.isInsideWorkspace ? ActionRequest::Kind::fileWrite
                                         : ActionRequest::Kind::fileWriteOutsideWorkspace;
  return askEngine(kind, location, context, explanation);
}

UniqueFd openJudgedFolder(const std::filesystem::path& place, bool create) {
  requireReachable(place);
  try {
    return openFolderWithoutLinks(place, create);
  } catch (const FileError& error) {
    // Only ELOOP gets the added explanation, and it keeps its number and path. Other errors pass
    // through unchanged, because readJudged tells a missing folder from a failure by the number.
    if (error.errorNumber() != ELOOP) throw;
    throw FileError(std::string(error.what()) + "; it changed after the path was checked and is not followed",
                    error.path(), ELOOP);
  }
}

// Opens the parent folder first and then the file by name within it. `place` must already have its
// links resolved, since a link met on the way makes the read fail. A missing parent counts as a
// missing file.
FileRead readJudged(const std::filesystem::path& place, std::string& contents, size_t maxBytes) {
  if (!place.has_filename()) return FileRead::directory;  // the root
  UniqueFd folder;
  try {
    folder = openJudgedFolder(place.parent_path(), false);
  } catch (const FileError& error) {
    const int number = error.errorNumber();
    return number == ENOENT || number == ENOTDIR ? FileRead::missing : FileRead::failed;
  }
  FileRead read = readRegularFileAt(folder.get(), place.filename().c_str(), maxBytes, contents);
  struct stat info {};
  // A link here appeared after the path was resolved, so it is reported as a failure, while a pipe
  // or device keeps notRegularFile.
  if (read == FileRead::notRegularFile &&
      ::fstatat(folder.get(), place.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return FileRead::failed;
  }
  return read;
}

// Comparisons use the workspace's real location, or its standardized form if that cannot be found;
// the path as given is kept for display. A walk whose root is itself in a credential place sets
// insideSecret_, which turns off both tests below, so it does not leave out what it was pointed
// at.
SecretWalk::SecretWalk(const std::filesystem::path& root, const std::filesystem::path& workspace)
    : workspace_(ShellCommandAnalyzer::realLocation(ShellCommandAnalyzer::standardizedFolder(workspace))
                     .value_or(ShellCommandAnalyzer::standardizedFolder(workspace))),
      workspacePath_(workspace),
      insideSecret_(CredentialPlaces::groupOfFile(root.native(), workspace).has_value()) {}

bool SecretWalk::near(const std::string& real) const {
  return !insideSecret_ && CredentialPlaces::current().groupNear(real, workspace_).has_value();
}

// Judges by the real path but records the shown one, relative to the workspace, for summary. True
// means the entry has been recorded as passed over.
bool SecretWalk::passOver(const std::string& real, const std::filesystem::path& shown) {
  if (insideSecret_ || !CredentialPlaces::current().groupOf(real, workspace_)) return false;
  passed_.push_back(WorkspacePath::display(shown, workspacePath_));
  return true;
}

// Empty when nothing was passed over. At most ten places are named: for 12 the list ends in "and 2
// more", for exactly 10 nothing is added.
std::string SecretWalk::summary(std::string_view verb) const {
  if (passed_.empty()) return {};
  constexpr size_t kNamed = 10;
  std::string names;
  for (size_t i = 0; i < passed_.size() && i < kNamed; ++i) names += (i ? ", " : "") + passed_[i];
  if (passed_.size() > kNamed) names += " and " + std::to_string(passed_.size() - kNamed) + " more";
  return "[Passed over " + std::to_string(passed_.size()) + " secret place" + (passed_.size() == 1 ? "" : "s") +
         ", " + std::string(verb) + ": " + names +
         ". To read one, name it as the path of read_file, list_dir or search_files: the user is asked first.]";
}

// File names may hold arbitrary bytes, so paths and excerpt are repaired to valid UTF-8 before
// they enter the log.
void audit(const ToolExecutionContext& context, std::string_view toolName, const std::filesystem::path& location,
           PolicyDecisionRecord::Ruling ruling, std::string excerpt) {
  AuditEntry entry;
  entry.actionKind = std::string(toolName);
  entry.payload = repairUtf8(location.string());
  entry.cwd = repairUtf8(context.workspaceURL.string());
  entry.ruling = ruling;
  entry.outputExcerpt = repairUtf8(excerpt);
  context.audit->append(std::move(entry));
}

// Records the refusal before answering, so the log and the model receive the same reason.
ToolExecutionResult refuse(const ToolExecutionContext& context, std::string_view toolName,
                           const std::filesystem::path& location, std::string_view prefix, const GateResult& gate) {
  audit(context, toolName, location, PolicyDecisionRecord::Ruling::denied, "denied: " + gate.deniedReason);
  return ToolExecutionResult::failure(std::string(prefix) + gate.deniedReason);
}

void note(const ToolExecutionContext& context, const std::string& text) {
  context.emit(ToolOutputChunk::ofNote(repairUtf8(text)));
}

}  // namespace velta::FileToolSupport
