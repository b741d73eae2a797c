/*
 * Edits a file by exact text match, in an order that matters. The arguments are checked first,
 * then the read gate is passed before anything about the file is revealed, then the text is read
 * and its matches counted, and only an edit that can apply reaches the write gate. After that gate
 * the file is read once more through an open folder descriptor, compared with the first reading,
 * and replaced through the same descriptor. Refusals and failures past the gates are audited, as
 * is the finished edit.
 */
#include "tools/edit_file_tool.h"

#include "platform/atomic_file.h"
#include "platform/text.h"
#include "platform/file_access.h"
#include "tools/file_tool_support.h"
#include "tools/tool_schema.h"
#include "tools/workspace_path.h"
#include "workspace/workspace_manager.h"

namespace velta {

namespace {

constexpr const char* kEditFileName = "edit_file";

// Counts matches that do not overlap, going on behind each one: "aa" occurs twice in "aaaa" and
// once in "aaa". replaceAll steps the same way, so the count equals the number of replacements. An
// empty needle would match at the same position forever; execute rejects it beforehand.
size_t countOccurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Searches the original text and never the output, so a replacement that contains the needle is
// not replaced again: "a" to "aa" turns "aba" into "aabaa". The needle must not be empty, or
// `start` would never advance.
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, start)) {
    out.append(text.substr(start, at - start));
    out.append(replacement);
    start = at + needle.size();
  }
  // The rest behind the last match; with no match `start` is still 0 and the whole text is copied.
  out.append(text.substr(start));
  return out;
}

std::string plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

EditFileTool::EditFileTool()
    : NamedTool(kEditFileName,
                "Replace text in an existing file. `old_string` must match the current file content EXACTLY and "
                "UNIQUELY — if it matches zero or multiple places the edit fails and reports the match count; "
                "include more surrounding lines to make it unique, or set `replace_all` to change every occurrence. "
                "Read the file first with read_file so you know its exact current content. Paths resolve relative "
                "to the workspace; editing outside the workspace always requires user approval.") {}

JSONValue EditFileTool::parametersSchema() const {
  return objectSchema(
      {{"path", "string", "File path, relative to the workspace (or absolute)."},
       {"old_string", "string", "Exact text to find (must be unique unless replace_all)."},
       {"new_string", "string", "Text to replace it with."},
       {"replace_all", "boolean", "Replace every occurrence instead of requiring a unique match (default false)."}},
      {"path", "old_string", "new_string"});
}

ToolExecutionResult EditFileTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  using namespace FileToolSupport;
  const std::string* pathText = string("path", arguments);
  const std::string* oldString = string("old_string", arguments);
  const std::string* newString = string("new_string", arguments);
  if (pathText == nullptr || oldString == nullptr || newString == nullptr) {
    return ToolExecutionResult::failure("edit_file: `path`, `old_string`, and `new_string` are all required.");
  }
  if (oldString->empty()) return ToolExecutionResult::failure("edit_file: `old_string` must not be empty.");
  if (*oldString == *newString) {
    return ToolExecutionResult::failure("edit_file: `old_string` and `new_string` are identical — nothing to change.");
  }
  const JSONValue* replaceAllValue = arguments.member("replace_all");
  // A missing `replace_all`, or one that is not a boolean, counts as false, which leaves the
  // stricter unique match in force.
  const bool replaceEvery = replaceAllValue && replaceAllValue->asBool() && *replaceAllValue->asBool();

  auto location = WorkspacePath::resolve(*pathText, context.workspaceURL);
  std::string display = WorkspacePath::display(location.url, context.workspaceURL);
  // Whether and how often the text occurs is an answer about the file's content: outside the
  // workspace, and in a secret place inside it, the user first allows the read, or every file
  // would be open to guessing. Where the links lead is what is read, asked about and written: a
  // link is written through, never replaced.
  const std::filesystem::path& place = location.place();
  GateResult read = clearRead(location, context, "Read " + place.string());
  if (!read.allowed()) return refuse(context, kEditFileName, place, "Edit not permitted: ", read);
  // Asked only after the read gate, since whether a file exists is also an answer about the place.
  // A directory gets past this test and is turned down by readJudged below.
  if (fileKindAt(location.url) == FileKind::missing) {
    return ToolExecutionResult::failure("edit_file: no file at " + display + ". Use write_file to create new files.");
  }
  std::string text;
  // Text that is not valid UTF-8 is refused before any matching, so binary content is never
  // rewritten.
  if (readJudged(place, text) != FileRead::ok || !isValidUtf8(text)) {
    return ToolExecutionResult::failure("edit_file: could not read " + display + " as UTF-8 text.");
  }
  const size_t n = countOccurrences(text, *oldString);
  if (n == 0) {
    return ToolExecutionResult::failure("edit_file: `old_string` was not found in " + display +
                                        " (0 matches). Read the file again — the content may differ in whitespace "
                                        "or have changed.");
  }
  // With replace_all a single match is fine too. Without it n is 1 from here on, which is why
  // replaceAll can serve both cases below.
  if (n >= 2 && !replaceEvery) {
    return ToolExecutionResult::failure("edit_file: `old_string` matches " + std::to_string(n) + " places in " +
                                        display +
                                        " — it must be unique. Include more surrounding context, or set "
                                        "replace_all=true to replace all " +
                                        std::to_string(n) + ".");
  }

  // The user is shown the count, for example "(1 replacement)" or "(3 replacements)". It still
  // holds at the write, because the write requires unchanged content.
  GateResult gate = clearWrite(location, context, "Edit " + place.string() + " (" + plural(n, "replacement") + ")");
  if (!gate.allowed()) return refuse(context, kEditFileName, place, "Edit not permitted: ", gate);

  // An edit that was allowed but did not happen still leaves an audit entry, under the ruling it
  // was given.
  auto fail = [&](const std::string& description) {
    audit(context, kEditFileName, place, gate.decision->ruling, "failed: " + description);
    return ToolExecutionResult::failure("edit_file failed: " + description);
  };
  // The user may have been asked for a long time: an edit of the old content must not undo what
  // was written meanwhile. Both happen in the one folder judged, held open.
  try {
    // The false keeps a folder that has vanished from being created anew; opening it then throws
    // and ends in fail.
    UniqueFd folder = openJudgedFolder(place.parent_path(), false);
    const std::string name = place.filename().native();
    std::string current;
    // Compares the full content rather than a time stamp, so a file rewritten with the same bytes
    // still passes. The limit is SIZE_MAX - 1 because the reader allocates one byte more than the
    // file's size.
    if (readRegularFileAt(folder.get(), name.c_str(), SIZE_MAX - 1, current) != FileRead::ok || current != text) {
      return fail(display + " changed while the edit awaited approval; read the file again and redo the edit.");
    }
    writeFileAtomicallyAt(folder.get(), name, replaceAll(text, *oldString, *newString), place);
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  // Reached only once the write has succeeded, so failed edits are not reported as touched. The
  // manager is optional.
  if (context.workspaceManager) context.workspaceManager->noteFileTouched(location.url, true);
  audit(context, kEditFileName, place, gate.decision->ruling, "replaced " + plural(n, "occurrence"));
  note(context, "edited " + display + " (" + plural(n, "replacement") + ")");
  return ToolExecutionResult::success("Edited " + display + ": replaced " + plural(n, "occurrence") + ".");
}

}  // namespace velta
