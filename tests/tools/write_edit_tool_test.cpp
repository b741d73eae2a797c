// write_file and edit_file through the registry on a real workspace: results, files, audit
// entries, notes, the workspace manager and the write gate in each mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace velta {
namespace write_edit_tool_test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;
using Kind = ActionRequest::Kind;

// The harness is built with no mode and no scripted answers, so the write has to pass the gate by
// itself; the `autoAllowed` ruling below shows that it did.
TEST(WriteFileTool, CreatesFoldersAndReportsTheNewFile) {
  ToolHarness harness;
  // The harness has to hold a manager before the call, since the end of the test reads from it
  // which file the write reported.
  harness.manager = WorkspaceManager::adopt(harness.workspace);
  // Sizes are counted in bytes, not letters: "héllo" has five letters, but é takes two bytes in
  // UTF-8, so the result, the note and the audit excerpt say 6.
  EXPECT_EQ(harness.call("write_file", Json{{"path", "notes/new/a.txt"}, {"content", "héllo"}}),
            okResult("Created notes/new/a.txt (6 bytes)."));
  EXPECT_EQ(readFile(harness.workspace / "notes/new/a.txt"), "héllo");
  EXPECT_THAT(harness.chunks(), ElementsAre(ToolOutputChunk::ofNote("created notes/new/a.txt (6 bytes)")));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  // The audit entry keeps the absolute path, while the result, the note and the manager show the
  // path relative to the workspace.
  EXPECT_EQ(entries[0].payload, (harness.workspace / "notes/new/a.txt").string());
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_EQ(entries[0].outputExcerpt, "created 6 bytes");
  auto files = harness.manager->files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "notes/new/a.txt");
  EXPECT_EQ(files[0].status, WorkspaceFileStatus::created);
}

TEST(WriteFileTool, OverwritesAndWritesEmptyContent) {
  // Manual mode asks once per write, so two calls need two scripted answers.
  ToolHarness harness(SafetyMode::manual, {ApprovalResolution::approve(), ApprovalResolution::approve()});
  harness.file("a.txt", "old");
  EXPECT_EQ(harness.call("write_file", Json{{"path", "a.txt"}, {"content", "new"}}),
            okResult("Overwrote a.txt (3 bytes)."));
  // Empty content is a valid write of 0 bytes. It must stay distinct from missing content, which
  // the tool refuses.
  EXPECT_EQ(harness.call("write_file", Json{{"path", "e.txt"}, {"content", ""}}), okResult("Created e.txt (0 bytes)."));
  EXPECT_EQ(readFile(harness.workspace / "a.txt"), "new");
  EXPECT_EQ(readFile(harness.workspace / "e.txt"), "");
  auto asked = harness.approvals->asked();
  ASSERT_EQ(asked.size(), 2u);
  // The question already says "Overwrite" or "Create" and gives the size, so the tool has to look
  // for the file before it asks, not after it has written.
  EXPECT_EQ(asked[0].request.explanation, "Overwrite " + (harness.workspace / "a.txt").string() + " (3 bytes)");
  EXPECT_EQ(asked[1].request.explanation, "Create " + (harness.workspace / "e.txt").string() + " (0 bytes)");
  EXPECT_EQ(harness.entries()[0].outputExcerpt, "overwrote 3 bytes");
  EXPECT_EQ(harness.entries()[0].ruling, Ruling::approvedByUser);
}

TEST(WriteFileTool, WriteWhereAFolderStandsFailsAfterTheGate) {
  ToolHarness harness;
  // A folder holds the name, so the gate lets the write through and the failure comes from the
  // write itself.
  std::filesystem::create_directories(harness.workspace / "dir");
  auto result = harness.call("write_file", Json{{"path", "dir"}, {"content", "x"}});
  EXPECT_TRUE(result.isError);
  // Only the prefix is compared, which leaves the wording of the underlying error free.
  EXPECT_THAT(result.content, StartsWith("write_file failed: "));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  // One entry carries both facts: the ruling stays `autoAllowed` although the action failed, and
  // the failure shows in the excerpt. A failed write must not be logged as denied.
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_THAT(*entries[0].outputExcerpt, StartsWith("failed: "));
  EXPECT_TRUE(std::filesystem::is_directory(harness.workspace / "dir"));
}

TEST(WriteFileTool, ToolAloneNeedsPathAndContent) {
  ToolHarness harness;
  // Calling `execute` on the tool skips the registry, so the answer comes from the tool's own
  // check of its arguments.
  EXPECT_EQ(harness.registry.tool("write_file")->execute(*JSONValue::parse(R"({"path": "a"})"), harness.context()),
            ToolExecutionResult::failure("write_file: `path` and `content` are both required."));
}

// How the write gate treats a write inside and outside the workspace in each mode.
struct WriteGateCase {
  const char* name;
  SafetyMode mode;
  // Chooses the target: a file in a second temporary folder when true, a file in the workspace
  // when false.
  bool outside;
  // The scripted answer is handed to the harness even in rows where no question is expected.
  ApprovalResolution answer;
  std::optional<Kind> asked;  // the request kind put to the user, if any
  // Also decides whether the result is an error and whether the denial texts are checked.
  bool written;
  Ruling ruling;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of `WriteGateCase`; without it a failing row would be printed as raw bytes.
void PrintTo(const WriteGateCase& row, std::ostream* os) { *os << row.name; }

class WriteGate : public ::testing::TestWithParam<WriteGateCase> {};

TEST_P(WriteGate, RulesOnEveryWrite) {
  const auto& row = GetParam();
  ToolHarness harness(row.mode, {row.answer});
  // Both targets are absolute paths, so the rows differ in where the file lies and not in how the
  // path is spelled.
  auto target = row.outside ? makeTempFolder("outside") / "f.txt" : harness.workspace / "f.txt";
  auto result = harness.call("write_file", Json{{"path", target.string()}, {"content", "x"}});

  EXPECT_EQ(result.isError, !row.written) << result.content;
  EXPECT_EQ(std::filesystem::exists(target), row.written);
  // Holds no kind or one kind, so a single comparison catches a missing question, a wrong kind and
  // a question too many.
  std::vector<Kind> expectedAsked;
  if (row.asked) expectedAsked.push_back(*row.asked);
  EXPECT_EQ(harness.askedKinds(), expectedAsked);
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ruling, row.ruling);
  // The user's refusal reaches both the agent and the audit log with the same reason, but each has
  // its own prefix.
  if (!row.written) {
    EXPECT_EQ(result.content, "Write not permitted: User denied the action.");
    EXPECT_EQ(entries[0].outputExcerpt, "denied: User denied the action.");
  }
}

const auto kApprove = ApprovalResolution::approve();
const auto kDeny = ApprovalResolution::deny();
// An edited path has no effect on a file tool: it writes where it was asked to.
const auto kEdited = ApprovalResolution::approveEdited("/somewhere/else.txt");

// The two unasked rows carry `kDeny` on purpose: if the gate did ask, the write would be refused
// and the row would fail. The lambda makes each row's name part of the test name, so names must be
// unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteGate,
    ::testing::Values(
        WriteGateCase{"ManualInsideAsks", SafetyMode::manual, false, kApprove, Kind::fileWrite, true,
                      Ruling::approvedByUser},
        WriteGateCase{"ManualInsideDenied", SafetyMode::manual, false, kDeny, Kind::fileWrite, false, Ruling::denied},
        WriteGateCase{"EditedPayloadIsIgnored", SafetyMode::manual, false, kEdited, Kind::fileWrite, true,
                      Ruling::editedAndApproved},
        WriteGateCase{"GuardedInsideRunsUnasked", SafetyMode::guarded, false, kDeny, std::nullopt, true,
                      Ruling::autoAllowed},
        WriteGateCase{"AutonomousInsideRunsUnasked", SafetyMode::autonomous, false, kDeny, std::nullopt, true,
                      Ruling::autoAllowed},
        WriteGateCase{"GuardedOutsideAsks", SafetyMode::guarded, true, kApprove, Kind::fileWriteOutsideWorkspace, true,
                      Ruling::approvedByUser},
        WriteGateCase{"AutonomousOutsideAsks", SafetyMode::autonomous, true, kDeny, Kind::fileWriteOutsideWorkspace,
                      false, Ruling::denied}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditFileTool, ReplacesAUniqueMatch) {
  ToolHarness harness;
  harness.manager = WorkspaceManager::adopt(harness.workspace);
  harness.file("src/f.txt", "aaa");
  // In "aaa" the text "aa" fits at positions 0 and 1, but the two overlap and count as one match.
  // The edit is therefore unique, and replacing the first two letters gives "ba".
  EXPECT_EQ(harness.call("edit_file", Json{{"path", "src/f.txt"}, {"old_string", "aa"}, {"new_string", "b"}}),
            okResult("Edited src/f.txt: replaced 1 occurrence."));
  EXPECT_EQ(readFile(harness.workspace / "src/f.txt"), "ba");
  EXPECT_THAT(harness.chunks(), ElementsAre(ToolOutputChunk::ofNote("edited src/f.txt (1 replacement)")));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outputExcerpt, "replaced 1 occurrence");
  EXPECT_EQ(harness.manager->files().size(), 1u);
}

TEST(EditFileTool, ReplacesEveryMatchWhenAsked) {
  ToolHarness harness(SafetyMode::manual, {ApprovalResolution::approve(), ApprovalResolution::approve()});
  harness.file("f.txt", "x-x-x");
  harness.file("g.txt", "only x here");
  // "x-x-x" holds three matches, and each x becomes "yy", which gives "yy-yy-yy".
  EXPECT_EQ(harness.call("edit_file", Json{{"path", "f.txt"}, {"old_string", "x"}, {"new_string", "yy"},
                                          {"replace_all", true}}),
            okResult("Edited f.txt: replaced 3 occurrences."));
  // With `replace_all` set, a single match is still accepted, and the wording falls back to the
  // singular "occurrence".
  EXPECT_EQ(harness.call("edit_file", Json{{"path", "g.txt"}, {"old_string", "x"}, {"new_string", "y"},
                                          {"replace_all", true}}),
            okResult("Edited g.txt: replaced 1 occurrence."));
  EXPECT_EQ(readFile(harness.workspace / "f.txt"), "yy-yy-yy");
  auto asked = harness.approvals->asked();
  ASSERT_EQ(asked.size(), 2u);
  // The question states the number of replacements, so the matches are counted before the user is
  // asked.
  EXPECT_EQ(asked[0].request.explanation, "Edit " + (harness.workspace / "f.txt").string() + " (3 replacements)");
  EXPECT_EQ(asked[1].request.explanation, "Edit " + (harness.workspace / "g.txt").string() + " (1 replacement)");
  EXPECT_EQ(harness.entries()[0].outputExcerpt, "replaced 3 occurrences");
}

struct EditErrorCase {
  const char* name;
  Json arguments;
  // Compared as the whole message, so a change of wording in the tool has to be made here too.
  std::string expected;
};

void PrintTo(const EditErrorCase& row, std::ostream* os) { *os << row.name; }

class EditFileErrors : public ::testing::TestWithParam<EditErrorCase> {};

TEST_P(EditFileErrors, FailBeforeTheGate) {
  const auto& row = GetParam();
  // Manual mode with no scripted answers: an edit that got as far as the gate would leave a
  // question or an audit entry, and the test expects neither.
  ToolHarness harness(SafetyMode::manual);
  // "one" occurs once and "two" three times, which the rows rely on for their unique and ambiguous
  // matches.
  harness.file("f.txt", "one two two two");
  // Not valid UTF-8: 0xC3 opens a two-byte sequence, and 0x28 cannot continue one.
  harness.file("bin.dat", "\xC3\x28");
  // Through the tool itself: the registry would refuse the mistyped `replace_all` first.
  auto result = harness.registry.tool("edit_file")->execute(JSONValue::fromJSON(row.arguments), harness.context());
  EXPECT_EQ(result, ToolExecutionResult::failure(row.expected));
  EXPECT_TRUE(harness.approvals->asked().empty());
  EXPECT_TRUE(harness.entries().empty());
  EXPECT_EQ(readFile(harness.workspace / "f.txt"), "one two two two");
}

// Shared by the two rows that must end in the same refusal: no `replace_all` at all, and
// `replace_all` given as text.
const std::string kMatches3 =
    "edit_file: `old_string` matches 3 places in f.txt — it must be unique. Include more surrounding context, or "
    "set replace_all=true to replace all 3.";

// Some rows fix the order of the checks: with both strings empty, the answer is about the empty
// `old_string` and not about identical strings. "Two" finds nothing because matching respects
// case, and the text "true" does not count as the boolean, so three matches stay ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditFileErrors,
    ::testing::Values(
        EditErrorCase{"MissingNewString", {{"path", "f.txt"}, {"old_string", "one"}},
                      "edit_file: `path`, `old_string`, and `new_string` are all required."},
        EditErrorCase{"EmptyOldWinsOverEmptyNew", {{"path", "f.txt"}, {"old_string", ""}, {"new_string", ""}},
                      "edit_file: `old_string` must not be empty."},
        EditErrorCase{"Identical", {{"path", "f.txt"}, {"old_string", "one"}, {"new_string", "one"}},
                      "edit_file: `old_string` and `new_string` are identical — nothing to change."},
        EditErrorCase{"NoFile", {{"path", "nope.txt"}, {"old_string", "a"}, {"new_string", "b"}},
                      "edit_file: no file at nope.txt. Use write_file to create new files."},
        EditErrorCase{"NotText", {{"path", "bin.dat"}, {"old_string", "a"}, {"new_string", "b"}},
                      "edit_file: could not read bin.dat as UTF-8 text."},
        EditErrorCase{"NoMatch", {{"path", "f.txt"}, {"old_string", "Two"}, {"new_string", "b"}},
                      "edit_file: `old_string` was not found in f.txt (0 matches). Read the file again — the content "
                      "may differ in whitespace or have changed."},
        EditErrorCase{"SeveralMatches", {{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "2"}}, kMatches3},
        EditErrorCase{"ReplaceAllAsTextIsFalse",
                      {{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "2"}, {"replace_all", "true"}},
                      kMatches3}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal at the gate must leave the file's bytes alone and still write one audit entry, ruled
// `denied`.
TEST(EditFileTool, RefusedEditLeavesTheFile) {
  ToolHarness harness(SafetyMode::manual, {ApprovalResolution::deny()});
  harness.file("f.txt", "abc");
  EXPECT_EQ(harness.call("edit_file", Json{{"path", "f.txt"}, {"old_string", "b"}, {"new_string", "B"}}),
            errorResult("Edit not permitted: User denied the action."));
  EXPECT_EQ(readFile(harness.workspace / "f.txt"), "abc");
  ASSERT_EQ(harness.entries().size(), 1u);
  EXPECT_EQ(harness.entries()[0].ruling, Ruling::denied);
}

}  // namespace
}  // namespace write_edit_tool_test
}  // namespace velta
