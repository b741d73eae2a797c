// read_file through the registry on a real workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace velta {
namespace read_file_tool_test {
namespace {

using ::testing::ElementsAre;
using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;

struct ReadCase {
  const char* name;
  std::string contents;
  Json arguments;  // besides "path"
  std::string expected;
  std::string excerpt;
};

void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

class ReadFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFile, NumbersAndPagesTheLines) {
  const auto& row = GetParam();
  ToolHarness harness(SafetyMode::manual);
  harness.file("dir/f.txt", row.contents);
  Json arguments = row.arguments;
  arguments["path"] = "dir/f.txt";
  EXPECT_EQ(harness.call("read_file", arguments), okResult(row.expected));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actionKind, "read_file");
  EXPECT_EQ(entries[0].payload, (harness.workspace / "dir/f.txt").string());
  EXPECT_EQ(entries[0].cwd, harness.workspace.string());
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_EQ(entries[0].outputExcerpt, row.excerpt);
  EXPECT_TRUE(harness.approvals->asked().empty()) << "a read inside never reaches the engine";
}

std::string note(int total, int next) {
  return "… [truncated — file has " + std::to_string(total) + " lines; continue with offset=" + std::to_string(next) +
         "]\n";
}

const std::string kLongLine(50001, 'x');
const std::string k1000Lines = [] {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::string(99, 'y') + "\n";
  return text;
}();
// Lines 1-9 take 102 bytes each, 10-99 103 and 100-481 104: 49,916 bytes; line 482 would cross.
const std::string k1000LinesFirst481 = [] {
  std::string out;
  for (int i = 1; i <= 481; ++i) out += std::to_string(i) + "\t" + std::string(99, 'y') + "\n";
  return out + note(1001, 482);
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFile,
    ::testing::Values(
        ReadCase{"EmptyFileIsOneEmptyLine", "", Json::object(), "1\t\n", "read 1 lines from line 1"},
        ReadCase{"FinalLineFeedLeavesAnEmptyLine", "a\nb\n", Json::object(), "1\ta\n2\tb\n3\t\n",
                 "read 3 lines from line 1"},
        ReadCase{"CarriageReturnStaysInItsLine", "a\r\nb", Json::object(), "1\ta\r\n2\tb\n", "read 2 lines from line 1"},
        ReadCase{"OffsetBelowOneReadsFromTheStart", "a\nb", {{"offset", -5}}, "1\ta\n2\tb\n", "read 2 lines from line 1"},
        ReadCase{"OffsetAtTheLastLine", "a\nb", {{"offset", 2}}, "2\tb\n", "read 1 lines from line 2"},
        ReadCase{"LimitZeroOnlyPointsOn", "a\nb", {{"offset", 2}, {"limit", 0}}, note(2, 2), "read 0 lines from line 2"},
        ReadCase{"NegativeLimitCountsAsZero", "a\nb", {{"limit", -3}}, note(2, 1), "read 0 lines from line 1"},
        ReadCase{"LimitStopsBeforeTheEnd", "a\nb\nc", {{"limit", 2}}, "1\ta\n2\tb\n" + note(3, 3),
                 "read 2 lines from line 1"},
        ReadCase{"LimitCoveringTheRestHasNoNote", "a\nb\nc", {{"offset", 2}, {"limit", 2}}, "2\tb\n3\tc\n",
                 "read 2 lines from line 2"},
        ReadCase{"FirstLineOverTheByteCap", kLongLine, Json::object(), note(1, 1), "read 0 lines from line 1"},
        ReadCase{"ByteCapStopsBeforeTheLineThatCrossesIt", k1000Lines, Json::object(), k1000LinesFirst481,
                 "read 481 lines from line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFileTool, SendsANoteWithTheDisplayPath) {
  ToolHarness harness;
  harness.file("notes/plan.md", "x\ny");
  harness.call("read_file", Json{{"path", "notes/plan.md"}});
  EXPECT_THAT(harness.chunks(), ElementsAre(ToolOutputChunk::ofNote("read notes/plan.md (2 lines)")));
}

struct ReadErrorCase {
  const char* name;
  Json arguments;
  std::string expected;  // "{ws}" stands for the workspace's path
};

void PrintTo(const ReadErrorCase& row, std::ostream* os) { *os << row.name; }

class ReadFileErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadFileErrors, AnswersWithoutAnAuditEntry) {
  const auto& row = GetParam();
  ToolHarness harness;
  harness.file("three.txt", "a\nb\nc");
  harness.file("bin.dat", "\xFF\xFE\x01");
  std::filesystem::create_directories(harness.workspace / "folder");
  std::string expected = row.expected;
  if (auto at = expected.find("{ws}"); at != std::string::npos) expected.replace(at, 4, harness.workspace.string());
  EXPECT_EQ(harness.call("read_file", row.arguments), errorResult(expected));
  EXPECT_TRUE(harness.entries().empty());
  EXPECT_TRUE(harness.chunks().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFileErrors,
    ::testing::Values(
        ReadErrorCase{"NoPath", Json::object(), "read_file: missing required parameter `path`."},
        ReadErrorCase{"NothingThere", {{"path", "sub/nope.txt"}}, "read_file: no file at sub/nope.txt."},
        ReadErrorCase{"Folder", {{"path", "folder"}}, "read_file: could not read {ws}/folder."},
        ReadErrorCase{"NotUtf8", {{"path", "bin.dat"}}, "read_file: bin.dat is not UTF-8 text (3 bytes)."},
        ReadErrorCase{"PastTheEnd", {{"path", "three.txt"}, {"offset", 4}},
                      "read_file: offset 4 is past the end of the file (3 lines)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFileTool, ToolAloneRefusesArgumentsWithoutAPath) {
  ToolHarness harness;
  EXPECT_EQ(harness.registry.tool("read_file")->execute(JSONValue::Array{}, harness.context()),
            ToolExecutionResult::failure("read_file: missing required parameter `path`."));
}

// Reads outside the workspace are put to the user in every mode, and recorded as autoAllowed.
class ReadOutside : public ::testing::TestWithParam<SafetyMode> {};

TEST_P(ReadOutside, AsksTheUser) {
  ToolHarness harness(GetParam(), {ApprovalResolution::approve(), ApprovalResolution::deny()});
  auto outside = makeTempFolder("outside") / "o.txt";
  writeFile(outside, "secret");

  EXPECT_EQ(harness.call("read_file", Json{{"path", outside.string()}}), okResult("1\tsecret\n"));
  EXPECT_EQ(harness.call("read_file", Json{{"path", outside.string()}}),
            errorResult("Read not permitted: User denied the action."));

  auto asked = harness.approvals->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].request, (ActionRequest{ActionRequest::Kind::fileReadOutsideWorkspace, outside.string(),
                                             harness.workspace, "Read " + outside.string()}));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  EXPECT_EQ(entries[1].ruling, Ruling::denied);
  EXPECT_EQ(entries[1].outputExcerpt, "denied: User denied the action.");
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOutside,
                         ::testing::Values(SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous),
                         [](const auto& info) { return std::string(enumName(info.param)); });

}  // namespace
}  // namespace read_file_tool_test
}  // namespace velta
