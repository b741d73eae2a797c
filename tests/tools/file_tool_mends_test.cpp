// What the file tools do where following the path blindly would go wrong: links out of the
// workspace met during a walk, special files, files changed during an approval, permission
// bits, and a search aimed at one file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tool_harness.h"

namespace velta {
namespace file_tool_mends_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;
namespace fs = std::filesystem;

// A workspace holding links to "/", to a folder outside with a secret, and to a file outside.
void linkOutside(ToolHarness& harness) {
  // The folder lies apart from the workspace and its file holds the same word as mine.txt, so a
  // search that followed a link would report a second match.
  fs::path outside = makeTempFolder("outside");
  writeFile(outside / "secret.txt", "needle");
  // A walk that entered this link would wander over the whole file system.
  fs::create_symlink("/", harness.workspace / "root");
  fs::create_symlink(outside, harness.workspace / "away");
  fs::create_symlink(outside / "secret.txt", harness.workspace / "secret-link.txt");
  harness.file("mine.txt", "needle");
}

// Depth 8 leaves ample room to descend, so the links stay leaves because they are links and not
// because the depth ran out.
TEST(FileToolMends, ListingDoesNotEnterLinks) {
  ToolHarness harness;
  linkOutside(harness);
  auto result = harness.call("list_dir", Json{{"depth", 8}});
  EXPECT_FALSE(result.isError);
  EXPECT_THAT(result.content, HasSubstr("\n  root  ("));
  EXPECT_THAT(result.content, HasSubstr("\n  away  ("));
  // This name can only come from inside the outside folder: the link in the workspace is called
  // secret-link.txt, which does not contain "secret.txt".
  EXPECT_EQ(result.content.find("secret.txt"), std::string::npos) << result.content;
  // The four are root, away, secret-link.txt and mine.txt; entering a link would raise the count.
  EXPECT_EQ(harness.entries().at(0).outputExcerpt, "listed 4 entries (depth 8)");
  EXPECT_TRUE(harness.approvals->asked().empty());
}

// The whole result is compared, so a hit reached through any of the three links, the one to a
// single file included, would break the equality.
TEST(FileToolMends, SearchDoesNotFollowLinks) {
  ToolHarness harness;
  linkOutside(harness);
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}}), okResult("mine.txt:1: needle"));
  EXPECT_EQ(harness.entries().at(0).outputExcerpt, "pattern needle: 1 matches in 1 files");
  EXPECT_TRUE(harness.approvals->asked().empty());
}

// Here the link is the starting path itself, so both calls come to the user even in autonomous
// mode. Each uses up one of the two scripted denials.
TEST(FileToolMends, ALinkNamedAsThePathIsJudgedByWhereItLeads) {
  ToolHarness harness(SafetyMode::autonomous, {ApprovalResolution::deny(), ApprovalResolution::deny()});
  linkOutside(harness);
  EXPECT_EQ(harness.call("list_dir", Json{{"path", "away"}}), errorResult("Listing not permitted: User denied the action."));
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}, {"path", "away"}}),
            errorResult("Search not permitted: User denied the action."));
}

// Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
// the type has to be settled before such an open or the test would hang.
TEST(FileToolMends, ReadingAPipeIsRefusedAtOnce) {
  ToolHarness harness;
  ASSERT_EQ(::mkfifo((harness.workspace / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(harness.call("read_file", Json{{"path", "pipe"}}),
            errorResult("read_file: pipe is not a regular file (a pipe, socket or device); only files can be read."));
  // The refusal leaves no audit entry.
  EXPECT_TRUE(harness.entries().empty());
}

// /dev/zero never ends, so reading to the end of file would not return. An approval is scripted
// because the path is outside the workspace, yet it cannot make the device readable.
TEST(FileToolMends, ReadingADeviceIsRefused) {
  ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approve()});
  auto result = harness.call("read_file", Json{{"path", "/dev/zero"}});
  EXPECT_EQ(result, errorResult("read_file: /dev/zero is not a regular file (a pipe, socket or device); only files "
                                "can be read."));
}

// The callback rewrites the file while the question is open. "beta" still occurs exactly once
// afterwards, so matching the old string again would not notice the change.
TEST(FileToolMends, EditRefusesAFileChangedWhileAwaitingApproval) {
  ToolHarness harness(SafetyMode::manual, {ApprovalResolution::approve()});
  auto file = harness.file("f.txt", "alpha beta");
  harness.approvals->whileWaiting = [&] { writeFile(file, "alpha beta gamma"); };
  EXPECT_EQ(harness.call("edit_file", Json{{"path", "f.txt"}, {"old_string", "beta"}, {"new_string", "BETA"}}),
            errorResult("edit_file failed: f.txt changed while the edit awaited approval; read the file again and "
                        "redo the edit."));
  EXPECT_EQ(readFile(file), "alpha beta gamma");
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  // The entry keeps the user's approval as the ruling although the edit then failed; the failure
  // shows in the excerpt.
  EXPECT_EQ(entries[0].ruling, Ruling::approvedByUser);
  EXPECT_THAT(*entries[0].outputExcerpt, StartsWith("failed: f.txt changed"));
}

// The answers are used in order: the first call's read is denied, then the second call's read and
// write are each approved. The guess is right, but the denial gives no hint of that.
TEST(FileToolMends, EditOutsideAsksBeforeReading) {
  ToolHarness harness(SafetyMode::autonomous, {ApprovalResolution::deny(), ApprovalResolution::approve(),
                                               ApprovalResolution::approve()});
  auto secret = makeTempFolder("outside") / "secret.txt";
  writeFile(secret, "password=hunter2");
  Json guess{{"path", secret.string()}, {"old_string", "password=h"}, {"new_string", "x"}};
  EXPECT_EQ(harness.call("edit_file", guess), errorResult("Edit not permitted: User denied the action."));
  EXPECT_EQ(harness.entries().at(0).ruling, Ruling::denied);

  guess["new_string"] = "password=H";
  // Only the matched start is replaced: "password=h" becomes "password=H" and the remaining
  // "unter2" stays.
  EXPECT_EQ(harness.call("edit_file", guess), okResult("Edited " + secret.string() + ": replaced 1 occurrence."));
  EXPECT_EQ(readFile(secret), "password=Hunter2");
  EXPECT_EQ(harness.askedKinds(),
            (std::vector{ActionRequest::Kind::fileReadOutsideWorkspace, ActionRequest::Kind::fileReadOutsideWorkspace,
                         ActionRequest::Kind::fileWriteOutsideWorkspace}));
}

// The owner's execute bit must survive both tools, so the mode is checked after each; a file newly
// created in place of the old one would not carry it by itself.
TEST(FileToolMends, RewritesKeepThePermissionBits) {
  ToolHarness harness;
  auto script = harness.file("run.sh", "echo one\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read);  // 0740
  harness.call("edit_file", Json{{"path", "run.sh"}, {"old_string", "one"}, {"new_string", "two"}});
  EXPECT_EQ(fs::status(script).permissions(), fs::perms::owner_all | fs::perms::group_read);
  harness.call("write_file", Json{{"path", "run.sh"}, {"content", "echo three\n"}});
  EXPECT_EQ(fs::status(script).permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(readFile(script), "echo three\n");
}

TEST(FileToolMends, SearchAcceptsASingleFile) {
  ToolHarness harness;
  // The match sits on the second line, which is why the result reads ":2:".
  harness.file(".velta/outputs/out-1.txt", "first\nsaved needle\n");
  harness.file("notes.txt", "needle\n");
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}, {"path", ".velta/outputs/out-1.txt"}}),
            okResult(".velta/outputs/out-1.txt:2: saved needle"));
  // The relative target resolves from the link's own folder, so it stays inside the workspace.
  // Named directly the link is searched, and the match is reported under the link's name.
  fs::create_symlink("notes.txt", harness.workspace / "notes-link.txt");
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}, {"path", "notes-link.txt"}}),
            okResult("notes-link.txt:1: needle"));
  // The glob applies to a single named file too: notes.txt does not fit *.md, so nothing is
  // scanned although the word is there.
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}, {"path", "notes.txt"}, {"glob", "*.md"}}),
            okResult("No matches for regex \u201cneedle\u201d (0 files scanned)."));
  EXPECT_EQ(harness.entries().at(0).payload, (harness.workspace / ".velta/outputs/out-1.txt").string());
}

// Unlike read_file, a search aimed at a pipe is no error: it skips the pipe and counts zero files.
TEST(FileToolMends, SearchOfAPipeScansNothing) {
  ToolHarness harness;
  ASSERT_EQ(::mkfifo((harness.workspace / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "x"}, {"path", "pipe"}}),
            okResult("No matches for regex \u201cx\u201d (0 files scanned)."));
}

}  // namespace
}  // namespace file_tool_mends_test
}  // namespace velta
