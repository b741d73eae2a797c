/*
 * Pins how a command line selects one program mode, and what the front end and the program entry
 * do with that choice. A table feeds each argument list to both choosers, and the usage text is
 * checked down to its alignment. The later tests call AgentCLI::run and Main::main with callbacks
 * that note their call and return a code set here, so no real run, sweep or key import takes
 * place. Exit codes, noted calls and the error text are what they compare.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/agent_cli.h"
#include "cli/mode_dispatch.h"
#include "cli/program_entry.h"

namespace velta {
namespace mode_dispatch_test {
namespace {

// Puts a program path at index 0, as argv has it: {"--run", "x"} becomes three elements with the
// switch at index 1.
std::vector<std::string> withProgram(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/bin/velta-agent");
  return arguments;
}

// ---- which mode ----

struct ModeCase {
  // Doubles as the test's name suffix, so GoogleTest needs it unique within the table and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> arguments;
  ProgramMode program;
  FrontEndMode frontEnd;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure instead
// of the struct's raw bytes.
void PrintTo(const ModeCase& row, std::ostream* os) { *os << row.name; }

class ModeChoice : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoice, FollowsThePrecedenceOfSwitches) {
  auto arguments = withProgram(GetParam().arguments);
  EXPECT_EQ(chooseProgramMode(arguments), GetParam().program);
  EXPECT_EQ(chooseFrontEndMode(arguments), GetParam().frontEnd);
}

using enum ProgramMode;
using F = FrontEndMode;

// Order on the command line does not matter: the policy check beats the sweep and a run, the sweep
// beats a run and the smoke run, and the smoke run beats the import. A switch counts wherever it
// stands as a whole argument, so "--verify" after "--model" still selects the sweep, while
// "--run=hello" matches nothing and falls through to the window.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ModeChoice,
    ::testing::Values(
        ModeCase{"nothing", {}, windowedApp, F::none},
        ModeCase{"run", {"--run", "x"}, commandLine, F::run},
        ModeCase{"run_mock", {"--run-mock"}, commandLine, F::run},
        ModeCase{"verify", {"--verify"}, commandLine, F::verify},
        ModeCase{"verify_policy", {"--verify-policy"}, commandLine, F::verifyPolicy},
        ModeCase{"policy_check_before_run", {"--run", "x", "--verify-policy"}, commandLine, F::verifyPolicy},
        ModeCase{"policy_check_before_sweep", {"--verify", "--verify-policy"}, commandLine, F::verifyPolicy},
        ModeCase{"sweep_before_run", {"--run-mock", "--verify"}, commandLine, F::verify},
        ModeCase{"front_end_before_smoke_run", {"--run-ui-smoke", "--verify"}, commandLine, F::verify},
        ModeCase{"smoke_run_before_import", {"--load-vault", "--run-ui-smoke"}, uiSmokeRun, F::none},
        ModeCase{"import", {"--load-vault"}, keyImport, F::none},
        ModeCase{"switch_as_option_value", {"--model", "--verify"}, commandLine, F::verify},
        ModeCase{"switch_with_equals_is_not_it", {"--run=hello"}, windowedApp, F::none},
        ModeCase{"switch_is_case_sensitive", {"--RUN", "x", "--Load-Vault"}, windowedApp, F::none}),
    [](const auto& info) { return std::string(info.param.name); });

// No program path is added here, so the switch sits at index 0 and must still be seen.
TEST(ModeChoice, TheProgramPathCountsAsAnArgument) {
  EXPECT_EQ(chooseProgramMode({"--load-vault"}), ProgramMode::keyImport);
}

TEST(UsageText, IsTwoLinesWithTheSecondUnderTheFirstOption) {
  std::string_view usage = usageText();
  // Stops the test on failure, because the length taken for the second line counts on a closing
  // line feed.
  ASSERT_TRUE(usage.ends_with('\n'));
  size_t firstEnd = usage.find('\n');
  std::string_view first = usage.substr(0, firstEnd);
  // The 2 stands for both line feeds: in "ab\ncd\n", size 6 and firstEnd 2 leave a length of 2,
  // "cd".
  std::string_view second = usage.substr(firstEnd + 1, usage.size() - firstEnd - 2);
  EXPECT_EQ(second.find('\n'), std::string_view::npos);
  EXPECT_TRUE(first.starts_with("Usage: velta-agent --run \"<task>\""));
  size_t indent = second.find_first_not_of(' ');
  EXPECT_EQ(indent, first.find("--run"));
  EXPECT_EQ(second.substr(indent), "[--workspace <path>] [--max-steps N] [--yes] [--allow-destructive]");
  EXPECT_EQ(first.substr(first.find("--run")),
            "--run \"<task>\" [--model <id | provider/id>] [--mode manual|guarded|autonomous]");
}

// ---- the front end ----

struct FrontEndRecorder {
  std::vector<std::string> calls;
  bool policyPasses = true;
  std::optional<AgentCLI::RunOptions> options;
  std::ostringstream err;

  // The callbacks hold `this` and `err` points into the recorder, so the recorder must outlive the
  // returned front end.
  AgentCLI::FrontEnd frontEnd() {
    return {
        .verifyPolicy = [this] { calls.push_back("verifyPolicy"); return policyPasses; },
        .verify = [this](const std::vector<std::string>&) { calls.push_back("verify"); return 1; },
        .runAgent = [this](const AgentCLI::RunOptions& o) { calls.push_back("runAgent"); options = o; return 0; },
        .err = &err,
    };
  }
};

// A bare "--run" would be a usage error if its options were parsed; codes 0 and 1 with an empty
// error stream show they are not.
TEST(FrontEnd, PolicyCheckDecidesTheCodeAndNoRunOptionIsParsed) {
  FrontEndRecorder recorder;
  EXPECT_EQ(AgentCLI::run(withProgram({"--verify-policy", "--run"}), recorder.frontEnd()), 0);
  recorder.policyPasses = false;
  EXPECT_EQ(AgentCLI::run(withProgram({"--verify-policy", "--run"}), recorder.frontEnd()), 1);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"verifyPolicy", "verifyPolicy"}));
  EXPECT_EQ(recorder.err.str(), "");
}

TEST(FrontEnd, SweepReturnsItsOwnCode) {
  FrontEndRecorder recorder;
  EXPECT_EQ(AgentCLI::run(withProgram({"--run", "x", "--verify"}), recorder.frontEnd()), 1);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"verify"});
}

TEST(FrontEnd, RunGetsTheParsedOptions) {
  FrontEndRecorder recorder;
  EXPECT_EQ(AgentCLI::run(withProgram({"--run", "list files", "--yes"}), recorder.frontEnd()), 0);
  ASSERT_TRUE(recorder.options);
  EXPECT_EQ(recorder.options->task, "list files");
  EXPECT_TRUE(recorder.options->autoApprove);
}

TEST(FrontEnd, UsageErrorPrintsMessageThenUsageAndExits64) {
  FrontEndRecorder recorder;
  EXPECT_EQ(AgentCLI::run(withProgram({"--run"}), recorder.frontEnd()), 64);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(recorder.err.str(), "--run requires a task string.\n" + std::string(usageText()));
}

// Called directly, the front end has no mode for "--load-vault"; it prints the usage with no
// message before it, unlike a parse error.
TEST(FrontEnd, WithoutItsSwitchesPrintsUsageAndExits64) {
  FrontEndRecorder recorder;
  EXPECT_EQ(AgentCLI::run(withProgram({"--load-vault"}), recorder.frontEnd()), 64);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(recorder.err.str(), usageText());
}

// ---- the entry ----

TEST(ProgramEntry, RunsOneModeAndReturnsItsCode) {
  // Collects across all four calls below, so a second mode running in any of them would show as an
  // extra entry.
  std::vector<std::string> ran;
  Main::Modes modes{
      .commandLine = [&](const std::vector<std::string>&) { ran.push_back("commandLine"); return 3; },
      .uiSmokeRun = [&](const std::vector<std::string>&) { ran.push_back("uiSmokeRun"); return 4; },
      .keyImport = [&] { ran.push_back("keyImport"); return 6; },
      .windowedApp = [&](const std::vector<std::string>&) { ran.push_back("windowedApp"); return 5; },
  };
  EXPECT_EQ(Main::main(withProgram({"--load-vault", "--verify-policy"}), modes), 3);
  EXPECT_EQ(Main::main(withProgram({"--load-vault", "--run-ui-smoke"}), modes), 4);
  EXPECT_EQ(Main::main(withProgram({"--load-vault"}), modes), 6);
  EXPECT_EQ(Main::main(withProgram({"--run=x"}), modes), 5);
  EXPECT_EQ(ran, (std::vector<std::string>{"commandLine", "uiSmokeRun", "keyImport", "windowedApp"}));
}

}  // namespace
}  // namespace mode_dispatch_test
}  // namespace velta
