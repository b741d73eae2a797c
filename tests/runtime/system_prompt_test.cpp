// The system prompt against golden texts, with fixed machine facts and date.
#include <gtest/gtest.h>

#include "platform/iso_date.h"
#include "runtime/system_prompt.h"
#include "support/test_support.h"

namespace velta {
namespace system_prompt_test {
namespace {

// Builds the system prompt from fixed inputs and checks it in two ways: whole, against golden
// files, and by single parts, one table row for each input that changes. Those prompts take their
// machine facts from fixedEnvironment(), so the results do not depend on the computer or the day.
// The last test reads the real machine instead, and so asks only that its names are not empty and
// which paths count as an interpreter.
const std::vector<std::string> kStandardTools{"bash",      "osascript", "read_file",   "write_file",
                                              "edit_file", "list_dir",  "search_files"};
const std::string kWorkspace = "/home/ana/Velta Workspaces/räume-1a2b3c";
// A prompt without a persona closes with these words; Pieces uses them to recognise the rows that
// must also match at the prompt's end.
const std::string kEnding = "what the user could do.";

// The parsed date is dereferenced unchecked, so `date` must be text parseISO8601 accepts. The
// default is half past midnight UTC: formatted in a zone west of UTC it would read 2026-02-28, so
// a slip into local time changes the text.
SystemPromptEnvironment fixedEnvironment(bool appleScript, const char* date = "2026-03-01T00:30:00Z") {
  return {"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", *parseISO8601(date), appleScript};
}

std::string golden(const char* name) {
  return testing::readFile(std::filesystem::path(VELTA_FIXTURES_DIR) / "runtime" / name);
}

TEST(SystemPrompt, GoldenTexts) {
  EXPECT_EQ(AgentSystemPrompt::build(kWorkspace, kStandardTools, SafetyMode::guarded, std::nullopt,
                                     fixedEnvironment(false)),
            golden("system_prompt_without_applescript.txt"));
  EXPECT_EQ(AgentSystemPrompt::build(kWorkspace, kStandardTools, SafetyMode::guarded,
                                     std::string("  Answer like a careful librarian.\n"), fixedEnvironment(true)),
            golden("system_prompt_with_applescript.txt"));
}

TEST(SystemPrompt, Pieces) {
  struct Row {
    const char* name;
    std::vector<std::string> tools;
    SafetyMode mode;
    std::optional<std::string> persona;
    const char* date;
    std::string expectedPart;
  };
  // update_plan is not among the tools passed in, so build() has to add it itself, even after an
  // empty list. The 23:59:59Z row completes the default date: a zone east of UTC would already
  // show 2026-03-01.
  for (const Row& row : {
           Row{"standard_tools", kStandardTools, SafetyMode::guarded, std::nullopt, "2026-03-01T00:30:00Z",
               "\n- Available tools: bash, osascript, read_file, write_file, edit_file, list_dir, search_files, "
               "update_plan.\n"},
           Row{"no_tools", {}, SafetyMode::guarded, std::nullopt, "2026-03-01T00:30:00Z",
               "\n- Available tools: , update_plan.\n"},
           Row{"manual", kStandardTools, SafetyMode::manual, std::nullopt, "2026-03-01T00:30:00Z",
               "- Safety mode: Manual. Actions may be held for the user's approval before they run."},
           Row{"autonomous", kStandardTools, SafetyMode::autonomous, std::nullopt, "2026-03-01T00:30:00Z",
               "- Safety mode: Autonomous. Actions may be held for the user's approval before they run."},
           Row{"utc_date_late_in_the_day", kStandardTools, SafetyMode::guarded, std::nullopt, "2026-02-28T23:59:59Z",
               ". Today's date: 2026-02-28.\n"},
           Row{"persona_blank", kStandardTools, SafetyMode::guarded, std::string(" \n\t "), "2026-03-01T00:30:00Z",
               kEnding},
           Row{"persona_empty", kStandardTools, SafetyMode::guarded, std::string(), "2026-03-01T00:30:00Z", kEnding},
           Row{"persona_trimmed", kStandardTools, SafetyMode::guarded, std::string("\n  Be brief.\n\n"),
               "2026-03-01T00:30:00Z", kEnding + "\n\n## Persona\nBe brief."},
       }) {
    std::string prompt =
        AgentSystemPrompt::build(kWorkspace, row.tools, row.mode, row.persona, fixedEnvironment(false, row.date));
    EXPECT_NE(prompt.find(row.expectedPart), std::string::npos) << row.name;
    // Finding the ending somewhere is not enough: a blank persona that still added its heading
    // would pass that check. These rows must therefore close the prompt as well.
    if (row.expectedPart.starts_with(kEnding)) {
      EXPECT_TRUE(prompt.ends_with(row.expectedPart)) << row.name;
    }
  }
}

TEST(SystemPrompt, LinuxWording) {
  std::string prompt =
      AgentSystemPrompt::build(kWorkspace, kStandardTools, SafetyMode::guarded, std::nullopt, fixedEnvironment(true));
  // The search minds case and "macOS" does not contain "Mac", so each spelling needs its own
  // check.
  EXPECT_EQ(prompt.find("Mac"), std::string::npos);
  EXPECT_EQ(prompt.find("macOS"), std::string::npos);
  EXPECT_NE(prompt.find("operates the user's computer by calling tools"), std::string::npos);
  EXPECT_NE(prompt.find("\n- Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64). Today's date: 2026-03-01.\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("use bash for everything else a terminal does; use osascript to automate Debian GNU/Linux 12 "
                        "(bookworm) apps.\n"),
            std::string::npos);
}

TEST(SystemPrompt, CurrentEnvironmentLooksForTheInterpreterWhereItIsTold) {
  auto folder = testing::makeTempFolder("interpreter");
  // Nothing exists at this path yet; the same path turns true below once an executable file stands
  // there.
  EXPECT_FALSE(SystemPromptEnvironment::current(folder / "osascript").appleScriptAvailable);
  EXPECT_FALSE(SystemPromptEnvironment::current(folder).appleScriptAvailable);  // a folder is no interpreter
  testing::writeFile(folder / "osascript", "#!/bin/sh\n");
  std::filesystem::permissions(folder / "osascript", std::filesystem::perms::owner_all);
  SystemPromptEnvironment environment = SystemPromptEnvironment::current(folder / "osascript");
  EXPECT_TRUE(environment.appleScriptAvailable);
  EXPECT_FALSE(environment.distributionName.empty());
  EXPECT_FALSE(environment.kernelRelease.empty());
}

}  // namespace
}  // namespace system_prompt_test
}  // namespace velta
