// Path texts of the model resolved against the workspace, the inside test and the integer reader.
#include "tools/workspace_path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/folders.h"
#include "support/test_support.h"
#include "tools/file_tool_support.h"

namespace velta {
namespace workspace_path_test {
namespace {

namespace fs = std::filesystem;
using velta::testing::makeTempFolder;

// One row of the path table. The text, location and display fields are templates, because the
// temporary workspace's path is known only once the test runs.
struct ResolveCase {
  const char* name;
  std::string text;
  // The expected location: "{ws}" and "{home}" stand for the workspace and home folders.
  std::string location;
  bool inside;
  std::string display;  // "{location}" for the full path
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures;
// without it the struct would be dumped as raw bytes.
void PrintTo(const ResolveCase& row, std::ostream* os) { *os << row.name; }

// Fills the placeholders of a row, including "{parent}", the folder holding the workspace. Only
// the first occurrence of each key is replaced, so a row may use each one once.
std::string expand(std::string text, const fs::path& ws) {
  auto replace = [&](const std::string& key, const std::string& value) {
    if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  };
  replace("{ws}", ws.string());
  replace("{parent}", ws.parent_path().string());
  replace("{home}", homeDirectory().string());
  return text;
}

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// The display field does not go through expand: "{location}" is compared as a whole, and any other
// placeholder there would stay literal.
TEST_P(Resolve, PlacesAndShowsThePath) {
  const auto& row = GetParam();
  fs::path ws = makeTempFolder("ws");
  fs::path outside = makeTempFolder("elsewhere");
  // For the row "out/x": the location keeps the link's own name and the display stays relative,
  // yet the path counts as outside because the link leads there.
  fs::create_symlink(outside, ws / "out");
  // With a workspace /t/ws, "/t/wsb/c" starts with the same characters, so an inside test by plain
  // text prefix would wrongly accept it.
  fs::create_directories(ws.string() + "b");  // a sibling whose name extends the workspace's

  auto resolved = WorkspacePath::resolve(expand(row.text, ws), ws);
  std::string location = expand(row.location, ws);
  EXPECT_EQ(resolved.url, fs::path(location));
  EXPECT_EQ(resolved.isInsideWorkspace, row.inside);
  EXPECT_EQ(WorkspacePath::display(resolved.url, ws), row.display == "{location}" ? location : row.display);
}

// The NUL row gives explicit lengths, since a string built from the bare literal would end at the
// NUL: 3 for the text, 8 for "{ws}/" plus those 3. Row names become test names, so they must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(
        ResolveCase{"Empty", "", "{ws}", true, "."},
        ResolveCase{"Dot", ".", "{ws}", true, "."},
        ResolveCase{"DotSlash", "./", "{ws}", true, "."},
        ResolveCase{"UpAndDown", "a/../b.txt", "{ws}/b.txt", true, "b.txt"},
        ResolveCase{"EmptyComponents", "a//./b/", "{ws}/a/b", true, "a/b"},
        ResolveCase{"UpOutOfWorkspace", "../x", "{parent}/x", false, "{location}"},
        ResolveCase{"Absolute", "/etc/hosts", "/etc/hosts", false, "/etc/hosts"},
        ResolveCase{"AboveTheRoot", "/../../etc", "/etc", false, "/etc"},
        ResolveCase{"AbsoluteInside", "{ws}/notes/plan.md", "{ws}/notes/plan.md", true, "notes/plan.md"},
        ResolveCase{"Home", "~", "{home}", false, "{location}"},
        ResolveCase{"InHome", "~/x", "{home}/x", false, "{location}"},
        ResolveCase{"OtherUsersTildeIsRelative", "~bob/x", "{ws}/~bob/x", true, "~bob/x"},
        ResolveCase{"FoldersStillToBeMade", "new/dir/file.txt", "{ws}/new/dir/file.txt", true, "new/dir/file.txt"},
        ResolveCase{"LinkPointingOut", "out/x", "{ws}/out/x", false, "out/x"},
        ResolveCase{"SiblingWithLongerName", "{ws}b/c", "{ws}b/c", false, "{location}"},
        ResolveCase{"NulNamesNothingButStaysInside", std::string("a\0b", 3), std::string("{ws}/a\0b", 8), true,
                    std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// The workspace is given as a link while one path uses the real folder, so the inside test has to
// see both as the same place. The folder holding the link is not inside.
TEST(WorkspacePath, WorkspaceReachedThroughALinkStillHoldsItsPaths) {
  fs::path ws = makeTempFolder("ws");
  fs::path link = makeTempFolder("links") / "ws-link";
  fs::create_symlink(ws, link);
  EXPECT_TRUE(WorkspacePath::resolve("x/y", link).isInsideWorkspace);
  EXPECT_TRUE(WorkspacePath::isInside(ws / "x", link));
  EXPECT_FALSE(WorkspacePath::isInside(link.parent_path(), link));
}

struct IntegerCase {
  const char* name;
  JSONValue value;
  std::optional<int64_t> expected;
};

void PrintTo(const IntegerCase& row, std::ostream* os) { *os << row.name; }

class IntegerArgument : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerArgument, TruncatesNumbersOnly) {
  JSONValue arguments = JSONValue::Object{{"n", GetParam().value}};
  EXPECT_EQ(FileToolSupport::integer("n", arguments), GetParam().expected);
}

// Fractions are cut toward zero, so -2.9 gives -2 and not -3. Numbers beyond 64 bits stop at the
// nearest limit; a plain cast of 1e300 would be undefined behaviour.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerArgument,
                         ::testing::Values(IntegerCase{"Whole", 3.0, 3}, IntegerCase{"Fraction", 2.9, 2},
                                           IntegerCase{"NegativeFraction", -2.9, -2},
                                           IntegerCase{"DigitText", "3", std::nullopt},
                                           IntegerCase{"Boolean", true, std::nullopt},
                                           IntegerCase{"Null", JSONValue(), std::nullopt},
                                           IntegerCase{"Huge", 1e300, INT64_MAX},
                                           IntegerCase{"HugeNegative", -1e300, INT64_MIN}),
                         [](const auto& info) { return std::string(info.param.name); });

// Differs from the Null row, where the name is present but holds null; both give no value.
TEST(IntegerArgument, AbsentNameIsNone) {
  EXPECT_EQ(FileToolSupport::integer("n", JSONValue::emptyObject()), std::nullopt);
}

}  // namespace
}  // namespace workspace_path_test
}  // namespace velta
