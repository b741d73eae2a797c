// osascript through the registry, against a stub interpreter that reports how it was called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "model/platform_wording.h"
#include "tool_harness.h"
#include "tools/applescript_config.h"
#include "tools/applescript_tool.h"

namespace velta {
namespace applescript_tool_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;
namespace fs = std::filesystem;

// Prints "inline" or "file <path>", then the script; scripts holding a marker word misbehave.
const char* kStub = R"SH(#!/bin/sh
if [ "$1" = "-e" ]; then script="$2"; echo inline; else script=$(cat "$1"); echo "file $1"; fi
case "$script" in
  *refused*) echo "execution error: Not Authorized to send Apple events to Notes. (-1743)" >&2; exit 1;;
  *loud*) echo "not authorized"; exit 1;;
  *slow*) sleep 30;;
esac
printf '%s\n' "$script"
)SH";

fs::path installStub() {
  fs::path stub = makeTempFolder("bin") / "osascript";
  writeFile(stub, kStub);
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

// A harness whose standard registry runs the stub; every approval is granted unless given.
class ScriptHarness : public ToolHarness {
 public:
  explicit ScriptHarness(std::vector<ApprovalResolution> answers = std::vector<ApprovalResolution>(
                             4, ApprovalResolution::approve()),
                         SafetyMode mode = SafetyMode::guarded)
      : ToolHarness(mode, std::move(answers)) {
    setAppleScriptInterpreterPath(installStub());
    registry = ToolRegistry::standard(executor);
  }
  ~ScriptHarness() { setAppleScriptInterpreterPath(kDefaultAppleScriptInterpreterPath); }

  std::vector<fs::path> scriptFiles() const {
    std::vector<fs::path> files;
    if (fs::exists(workspace / ".velta/scripts")) {
      for (const auto& entry : fs::directory_iterator(workspace / ".velta/scripts")) files.push_back(entry.path());
    }
    return files;
  }
};

TEST(AppleScriptTool, OneLineScriptRunsInline) {
  ScriptHarness harness;
  EXPECT_EQ(harness.call("osascript", Json{{"script", "return 1 + 1"}}),
            okResult("inline\nreturn 1 + 1\n\n[exit code: 0]"));
  EXPECT_TRUE(harness.scriptFiles().empty());
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actionKind, "osascript");
  EXPECT_EQ(entries[0].payload, "return 1 + 1");
  EXPECT_EQ(entries[0].ruling, Ruling::approvedByUser);
  EXPECT_EQ(entries[0].exitCode, 0);
  EXPECT_EQ(harness.askedKinds(), std::vector{ActionRequest::Kind::appleScript});
}

class MultiLineScript : public ::testing::TestWithParam<std::string> {};

TEST_P(MultiLineScript, RunsFromAFileThatStays) {
  ScriptHarness harness;
  auto result = harness.call("osascript", Json{{"script", GetParam()}});
  auto files = harness.scriptFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("osascript-[0-9A-F]{8}\\.applescript")))
      << files[0];
  EXPECT_EQ(readFile(files[0]), GetParam());
  EXPECT_THAT(result.content, StartsWith("file " + files[0].string() + "\n"));
  EXPECT_EQ(harness.entries().at(0).payload, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, MultiLineScript, ::testing::Values("tell app \"Notes\"\nend tell", "return 1\n"));

TEST(AppleScriptTool, EachMultiLineRunLeavesItsOwnFile) {
  ScriptHarness harness;
  harness.call("osascript", Json{{"script", "a\nb"}});
  harness.call("osascript", Json{{"script", "a\nb"}});
  EXPECT_EQ(harness.scriptFiles().size(), 2u);
}

TEST(AppleScriptTool, BlankScriptIsMissing) {
  ScriptHarness harness;
  EXPECT_EQ(harness.call("osascript", Json{{"script", " \n\t"}}),
            errorResult("osascript: missing required parameter `script`."));
  EXPECT_TRUE(harness.approvals->asked().empty());
  EXPECT_TRUE(harness.entries().empty());
}

TEST(AppleScriptTool, MissingInterpreterIsALaunchFailure) {
  ScriptHarness harness;
  setAppleScriptInterpreterPath("/nonexistent/osascript");
  EXPECT_FALSE(appleScriptInterpreterExists());
  harness.registry = ToolRegistry::standard(harness.executor);
  EXPECT_EQ(harness.call("osascript", Json{{"script", "return 1"}}),
            errorResult("osascript failed to launch: Could not launch /nonexistent/osascript: No such file or "
                        "directory"));
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ruling, Ruling::approvedByUser);
  EXPECT_EQ(entries[0].outputExcerpt, "Could not launch /nonexistent/osascript: No such file or directory");
  EXPECT_EQ(entries[0].exitCode, std::nullopt);
}

TEST(AppleScriptTool, InterpreterPathHasOneDefault) {
  EXPECT_EQ(appleScriptInterpreterPath(), fs::path("/usr/bin/osascript"));
  setAppleScriptInterpreterPath(installStub());
  EXPECT_TRUE(appleScriptInterpreterExists());
  setAppleScriptInterpreterPath(kDefaultAppleScriptInterpreterPath);
}

TEST(AppleScriptTool, RefusedAutomationGetsTheNote) {
  ScriptHarness harness;
  auto refused = harness.call("osascript", Json{{"script", "refused"}});
  EXPECT_EQ(refused, errorResult("inline\nexecution error: Not Authorized to send Apple events to Notes. (-1743)\n"
                                 "\n[exit code: 1]" + AppleScriptTool::automationNote()));
  auto loud = harness.call("osascript", Json{{"script", "loud"}});
  EXPECT_EQ(loud, errorResult("inline\nnot authorized\n\n[exit code: 1]")) << "standard output never triggers it";
}

TEST(AppleScriptTool, DenialRunsNothingAndWritesNoFile) {
  ScriptHarness harness({ApprovalResolution::deny()}, SafetyMode::manual);
  EXPECT_EQ(harness.call("osascript", Json{{"script", "a\nb"}}),
            errorResult("Script not run — denied by the safety policy: User denied the action."));
  EXPECT_TRUE(harness.scriptFiles().empty());
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ruling, Ruling::denied);
  EXPECT_EQ(entries[0].payload, "a\nb");
  EXPECT_EQ(entries[0].outputExcerpt, "User denied the action.");
}

TEST(AppleScriptTool, EditedScriptDecidesHowItRuns) {
  ScriptHarness harness({ApprovalResolution::approveEdited("x\ny")});
  auto result = harness.call("osascript", Json{{"script", "return 1"}});
  EXPECT_THAT(result.content, StartsWith("file "));
  EXPECT_THAT(result.content, HasSubstr("\nx\ny\n"));
  EXPECT_EQ(harness.entries().at(0).payload, "x\ny");
  EXPECT_EQ(harness.entries().at(0).ruling, Ruling::editedAndApproved);
}

TEST(AppleScriptTool, FractionalTimeoutIsNamedInWholeSeconds) {
  ScriptHarness harness;
  auto result = harness.registry.tool("osascript")->execute(
      JSONValue::fromJSON(Json{{"script", "slow"}, {"timeout_seconds", 1.7}}), harness.context());
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.text, HasSubstr("\n[timed out after 1s — osascript was killed]\n[exit code: "));
}

TEST(AppleScriptTool, ScriptsFolderThatIsALinkIsRefused) {
  ScriptHarness harness;
  fs::path outside = makeTempFolder("outside");
  fs::create_directories(harness.workspace / ".velta");
  fs::create_symlink(outside, harness.workspace / ".velta/scripts");
  auto result = harness.call("osascript", Json{{"script", "a\nb"}});
  EXPECT_TRUE(result.isError);
  EXPECT_THAT(result.content, StartsWith("osascript failed: "));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(harness.entries().empty());
}

TEST(AppleScriptTool, DescriptionUsesThisSystemsWords) {
  ScriptHarness harness;
  const auto& description = harness.registry.tool("osascript")->description();
  EXPECT_THAT(description, StartsWith("Run an AppleScript on this computer via /usr/bin/osascript to automate " +
                                      wording::operatingSystem() + " applications: file manager, Notes,"));
  EXPECT_THAT(description, HasSubstr("a one-time " + wording::operatingSystem() + " permission prompt"));
  EXPECT_THAT(description, ::testing::Not(HasSubstr("Mac")));
}

}  // namespace
}  // namespace applescript_tool_test
}  // namespace velta
