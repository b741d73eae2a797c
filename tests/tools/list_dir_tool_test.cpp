// list_dir through the registry on a real workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_harness.h"
#include "tools/list_dir_tool.h"

namespace velta {
namespace list_dir_tool_test {
namespace {

using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;

// a/ (deep/x/y), b.txt, c/, file10, file2, .git/ and .velta/ with contents.
void makeTree(ToolHarness& harness) {
  // At the default depth of two, deep is the last level shown; x and y.txt lie below it and must
  // not appear.
  harness.file("a/deep/x/y.txt", "yy");
  harness.file("b.txt", std::string(1500, 'b'));
  std::filesystem::create_directories(harness.workspace / "c");
  // Together with file2 this tells number order from letter order: compared letter by letter,
  // file10 would come first.
  harness.file("file10", "");
  harness.file("file2", "22");
  // This folder and .velta have contents so that a listing which entered them would show it. The
  // .hidden file below must be listed, so a leading dot alone is no reason to skip a name.
  harness.file(".git/HEAD", "ref");
  harness.file(".velta/state.json", "{}");
  harness.file(".hidden", "h");
}

TEST(ListDirTool, ListsTheWorkspaceInBrowserOrder) {
  ToolHarness harness;
  makeTree(harness);
  // Empty argument text lists the workspace root. Folders and files are sorted together, so b.txt
  // stands between a/ and c/.
  EXPECT_EQ(harness.call("list_dir", std::string()), okResult("workspace root/\n"
                                                   "  .hidden  (1 B)\n"
                                                   "  a/\n"
                                                   "    deep/\n"
                                                   "  b.txt  (1.5 KB)\n"
                                                   "  c/\n"
                                                   "  file2  (2 B)\n"
                                                   "  file10  (0 B)"));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actionKind, "list_dir");
  EXPECT_EQ(entries[0].payload, harness.workspace.string());
  // Seven counts the lines below the heading, deep/ included; the root and the two skipped folders
  // are not counted.
  EXPECT_EQ(entries[0].outputExcerpt, "listed 7 entries (depth 2)");
  EXPECT_TRUE(harness.chunks().empty());
}

struct DepthCase {
  const char* name;
  // Kept as JSON because the cases also pass text and a fraction, not only whole numbers.
  Json depth;
  std::string expected;
};

void PrintTo(const DepthCase& row, std::ostream* os) { *os << row.name; }

class ListDirDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ListDirDepth, ClampsTheDepth) {
  ToolHarness harness;
  // Eight folders below l1 and a file in the last one, at level nine. A listing that went past the
  // limit of eight would therefore show f.
  harness.file("l1/l2/l3/l4/l5/l6/l7/l8/l9/f", "");
  // Through the tool itself: the registry would refuse a depth given as text.
  auto result = harness.registry.tool("list_dir")->execute(
      JSONValue::fromJSON(Json{{"path", "l1"}, {"depth", GetParam().depth}}), harness.context());
  EXPECT_EQ(result, ToolExecutionResult::success(GetParam().expected));
}

// Builds the listing of l1 with n levels below it. For n = 2 it adds l2 and l3, giving "l1/", "
// l2/" and "    l3/" on three lines.
const std::string kLevels(int n) {
  std::string out = "l1/";
  std::string indent = "  ";
  for (int i = 2; i < 2 + n; ++i) {
    // The line break goes in front of each name, so the text ends without one, as the tool's
    // listing does.
    out += "\n" + indent + "l" + std::to_string(i) + "/";
    indent += "  ";
  }
  return out;
}

// Numbers are cut to the range one to eight, so 0 gives 1 and 20 gives 8, and 3.9 loses its
// fraction. Text is not read as a number: "3" falls back to the default of two.
INSTANTIATE_TEST_SUITE_P(Cases, ListDirDepth,
                         ::testing::Values(DepthCase{"ZeroListsOneLevel", 0, kLevels(1)},
                                           DepthCase{"TwentyListsEight", 20, kLevels(8)},
                                           DepthCase{"TextListsTwo", "3", kLevels(2)},
                                           DepthCase{"FractionTruncates", 3.9, kLevels(3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListDirTool, EmptyFolders) {
  ToolHarness harness;
  // A folder holding nothing but a skipped name is shown as empty, just like one that holds
  // nothing.
  harness.file("only-git/.git/config", "x");
  std::filesystem::create_directories(harness.workspace / "empty");
  EXPECT_EQ(harness.call("list_dir", Json{{"path", "empty"}}), okResult("empty/\n  [empty]"));
  EXPECT_EQ(harness.call("list_dir", Json{{"path", "only-git"}}), okResult("only-git/\n  [empty]"));
}

TEST(ListDirTool, StopsAtFiveHundredEntries) {
  ToolHarness harness;
  for (int i = 0; i < 500; ++i) harness.file("full/f" + std::to_string(i), "");
  auto exact = harness.call("list_dir", Json{{"path", "full"}});
  // The heading and 500 entries are 501 lines with 500 breaks between them. Exactly 500 entries
  // are complete, so no notice follows.
  EXPECT_EQ(std::count(exact.content.begin(), exact.content.end(), '\n'), 500);
  EXPECT_EQ(exact.content.find("truncated"), std::string::npos);

  harness.file("full/f500", "");
  auto over = harness.call("list_dir", Json{{"path", "full"}});
  // One break more than before, for the notice: the entry f500 itself is left out.
  EXPECT_EQ(std::count(over.content.begin(), over.content.end(), '\n'), 501);
  EXPECT_TRUE(over.content.ends_with(
      "\n  f499  (0 B)\n… [listing truncated at 500 entries — list a subfolder or lower the depth]"));
  EXPECT_EQ(harness.entries().back().outputExcerpt, "listed 500 entries (depth 2)");
}

TEST(ListDirTool, ASkippedNameLeftOverAtTheCapStillTruncates) {
  ToolHarness harness;
  // "_" sorts before ".", so the ".git" folder is the one entry left when 500 are listed.
  for (int i = 0; i < 500; ++i) harness.file("full/_f" + std::to_string(1000 + i), "");
  // This folder would not be shown in any case, yet being left over at the cap is enough to bring
  // the notice.
  std::filesystem::create_directories(harness.workspace / "full/.git");
  auto result = harness.call("list_dir", Json{{"path", "full"}});
  EXPECT_TRUE(result.content.ends_with("\n  _f1499  (0 B)\n… [listing truncated at 500 entries — list a subfolder or "
                                       "lower the depth]"))
      << result.content.substr(result.content.size() - 200);
}

// A plain file and a missing path get the same answer, and neither call leaves an entry in the
// record.
TEST(ListDirTool, NotADirectory) {
  ToolHarness harness;
  harness.file("f.txt", "x");
  EXPECT_EQ(harness.call("list_dir", Json{{"path", "f.txt"}}), errorResult("list_dir: f.txt is not a directory."));
  EXPECT_EQ(harness.call("list_dir", Json{{"path", "nope"}}), errorResult("list_dir: nope is not a directory."));
  EXPECT_TRUE(harness.entries().empty());
}

TEST(ListDirTool, OutsideTheWorkspaceAsks) {
  // The answers are used in order, the yes for the first call and the no for the second.
  // Autonomous mode still asks about a folder outside.
  ToolHarness harness(SafetyMode::autonomous, {ApprovalResolution::approve(), ApprovalResolution::deny()});
  auto outside = makeTempFolder("outside");
  writeFile(outside / "o.txt", "o");
  EXPECT_EQ(harness.call("list_dir", Json{{"path", outside.string()}}),
            okResult(outside.string() + "/\n  o.txt  (1 B)"));
  // The same folder again: the earlier yes covered one listing only, so a new question is asked.
  EXPECT_EQ(harness.call("list_dir", Json{{"path", outside.string()}}),
            errorResult("Listing not permitted: User denied the action."));
  EXPECT_EQ(harness.askedKinds(), std::vector<ActionRequest::Kind>(2, ActionRequest::Kind::fileReadOutsideWorkspace));
  EXPECT_EQ(harness.approvals->asked()[0].request.explanation, "List " + outside.string());
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 2u);
  // A listing approved by the user is recorded as autoAllowed; only the refused one gets a ruling
  // of its own.
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_EQ(entries[1].ruling, Ruling::denied);
  EXPECT_EQ(entries[1].outputExcerpt, "denied: User denied the action.");
}

TEST(ListDirTool, SizesInDecimalUnits) {
  // Units step at 1000, not 1024, and the unit is chosen before rounding: 999999 bytes is still
  // below a million, so it stays in KB and 999.999 rounds to "1000.0 KB". Below 1000 there is no
  // decimal place.
  const std::pair<int64_t, const char*> rows[] = {{0, "0 B"},           {512, "512 B"},      {999, "999 B"},
                                                  {1000, "1.0 KB"},     {1500, "1.5 KB"},    {999999, "1000.0 KB"},
                                                  {1000000, "1.0 MB"},  {12345678, "12.3 MB"}};
  for (auto [bytes, text] : rows) EXPECT_EQ(ListDirTool::format(bytes), text) << bytes;
}

}  // namespace
}  // namespace list_dir_tool_test
}  // namespace velta
