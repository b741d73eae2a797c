/*
 * Checks parseRunOptions against a table in which a row holds the arguments after the program path
 * and the RunOptions or CLIUsageError they must give. One parameterized test puts a program path
 * in front, parses, and compares the whole result with ==. Expected options start from a default
 * RunOptions and change only the fields a row is about, so the untouched fields are checked for
 * their defaults too. The PrintTo overloads make a failed comparison readable.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "cli/run_options.h"

namespace velta::AgentCLI {

// gtest finds PrintTo by argument-dependent lookup, so it stands in the enclosing namespace and
// not in the unnamed one below. An optional that is not set prints as "-", and the flags print as
// 0 or 1.
void PrintTo(const RunOptions& o, std::ostream* os) {
  *os << "{task \"" << o.task << "\", model " << o.modelSpec.value_or("-") << ", " << enumName(o.mode)
      << ", workspace " << o.workspacePath.value_or("-") << ", steps "
      << (o.maxSteps ? std::to_string(*o.maxSteps) : "-") << ", yes " << o.autoApprove << ", destructive "
      << o.allowDestructive << ", mock " << o.mock << ", threshold "
      << (o.compactionThreshold ? std::to_string(*o.compactionThreshold) : "-") << "}";
}
void PrintTo(const CLIUsageError& e, std::ostream* os) { *os << "usage error \"" << e.message << "\""; }

namespace run_options_test {
namespace {

// Messages that several rows share. kBadMode and kBadSteps stand for a wrong value as well as a
// missing one, while --model and --workspace have messages of their own for a missing value,
// written out in their rows.
const CLIUsageError kNoTask{"No task given."};
const CLIUsageError kRunNeedsTask{"--run requires a task string."};
const CLIUsageError kBadMode{"--mode must be manual, guarded, or autonomous."};
const CLIUsageError kBadSteps{"--max-steps requires a positive integer."};
const CLIUsageError kBadThreshold{"--compact-threshold requires a fraction strictly between 0 and 1."};
const std::string kMockTask(kDefaultMockTask);

RunOptions run(std::string task) { return RunOptions{.task = std::move(task)}; }
// A mock run is expected to have autoApprove set without --yes on the command line. That is why
// the row with "--run-mock", "--yes" expects the same value as the row with "--run-mock" alone.
RunOptions mock(std::string task) {
  return RunOptions{.task = std::move(task), .autoApprove = true, .mock = true};
}
// Takes the options by value, changes that copy and returns it, so a row can state its differences
// inside one expression. The callback must take its parameter by reference, as the rows do with
// auto&, or its change would be lost.
template <typename F>
RunOptions with(RunOptions options, F change) {
  change(options);
  return options;
}

struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> arguments;  // after the program path
  // Holds either outcome, so a row can give options or a usage error directly.
  RunOptionsResult expected;
};

void PrintTo(const ParseCase& row, std::ostream* os) { *os << row.name; }

class ParseRunOptions : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRunOptions, GivesOptionsOrUsageError) {
  // The parser expects the program path as the first element, as in argv. A row with no arguments
  // therefore still passes one element.
  std::vector<std::string> arguments{"/usr/bin/velta-agent"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  EXPECT_EQ(parseRunOptions(arguments), GetParam().expected);
}

// Some rows differ in a single detail. --run takes "-v" as its task but refuses "--yes", whereas
// --workspace and --model take the next word even when it names an option: in "--workspace",
// "--run" the second word becomes the path, no task is left, and the result is kNoTask. For
// --max-steps, 9223372036854775807 is INT64_MAX and is kept, and one more is refused. With
// "--max-steps", "0", "--mode", "x" the steps error is reported, because it comes first on the
// command line.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseRunOptions,
    ::testing::Values(
        // The task.
        ParseCase{"program_path_only", {}, kNoTask},
        ParseCase{"no_run_switch", {"--yes", "--model", "m"}, kNoTask},
        ParseCase{"run_with_task", {"--run", "list files"}, run("list files")},
        ParseCase{"run_task_with_single_dash", {"--run", "-v"}, run("-v")},
        ParseCase{"run_empty_task", {"--run", ""}, kRunNeedsTask},
        ParseCase{"run_followed_by_option", {"--run", "--yes"}, kRunNeedsTask},
        ParseCase{"run_as_last_argument", {"--yes", "--run"}, kRunNeedsTask},
        ParseCase{"mock_alone", {"--run-mock"}, mock(kMockTask)},
        ParseCase{"mock_leaves_option_after_it", {"--run-mock", "--yes"}, mock(kMockTask)},
        ParseCase{"mock_consumes_empty_argument", {"--run-mock", ""}, mock(kMockTask)},
        ParseCase{"mock_with_task", {"--run-mock", "b"}, mock("b")},
        ParseCase{"mock_after_run_keeps_task", {"--run", "a", "--run-mock"}, mock("a")},
        ParseCase{"run_after_mock_replaces_task", {"--run-mock", "b", "--run", "c"}, mock("c")},
        ParseCase{"workspace_swallows_run", {"--workspace", "--run"}, kNoTask},
        // Every option, before the task, with last-wins and unknown words.
        ParseCase{"all_options",
                  {"--model", "anthropic/claude-sonnet-5", "--mode", "autonomous", "--workspace", "~/w",
                   "--max-steps", "+5", "--compact-threshold", ".5", "--yes", "--allow-destructive", "--run",
                   "t"},
                  RunOptions{.task = "t",
                             .modelSpec = "anthropic/claude-sonnet-5",
                             .mode = SafetyMode::autonomous,
                             .workspacePath = "~/w",
                             .maxSteps = 5,
                             .autoApprove = true,
                             .allowDestructive = true,
                             .compactionThreshold = 0.5}},
        ParseCase{"last_value_wins",
                  {"--model", "a", "--run", "t", "--model", "b", "--mode", "manual"},
                  with(run("t"), [](auto& o) { o.modelSpec = "b"; o.mode = SafetyMode::manual; })},
        ParseCase{"model_takes_option_name_as_value",
                  {"--model", "--yes", "--run", "t"},
                  with(run("t"), [](auto& o) { o.modelSpec = "--yes"; })},
        ParseCase{"unknown_words_ignored",
                  {"--yes", "--run", "t", "--mdoel", "x", "--verify", "--yes-please=1", "-mode=manual"},
                  with(run("t"), [](auto& o) {
                    // Set by the exact word "--yes" at the start; "--yes-please=1" only shares its
                    // beginning and counts as unknown.
                    o.autoApprove = true;
                    // Unknown words are kept in the order given. "--mdoel" is no option, so it
                    // takes no value and "x" is listed as a word of its own. "--yes-please=1"
                    // brings no error about a joined value, since the part before "=" is not a
                    // known option.
                    o.ignored = {"--mdoel", "x", "--verify", "--yes-please=1", "-mode=manual"};
                  })},
        // A known option joined to a value by "=" would be dropped unnoticed: its spaced form is named.
        ParseCase{"mode_joined", {"--run", "t", "--mode=manual"},
                  CLIUsageError{"Use --mode manual instead of --mode=manual."}},
        ParseCase{"workspace_joined", {"--workspace=dir", "--run-mock"},
                  CLIUsageError{"Use --workspace dir instead of --workspace=dir."}},
        ParseCase{"run_joined_with_blank", {"--run=list files"},
                  CLIUsageError{"Use --run \"list files\" instead of --run=list files."}},
        ParseCase{"model_joined_empty", {"--run", "t", "--model="},
                  CLIUsageError{"Use --model \"\" instead of --model=."}},
        ParseCase{"flag_joined", {"--run", "t", "--yes=no"}, CLIUsageError{"--yes takes no value."}},
        ParseCase{"joined_value_of_another_option_is_taken", {"--run", "t", "--model", "--mode=manual"},
                  with(run("t"), [](auto& o) { o.modelSpec = "--mode=manual"; })},
        ParseCase{"model_missing", {"--run", "t", "--model"}, CLIUsageError{"--model requires a model id."}},
        ParseCase{"workspace_missing", {"--run", "t", "--workspace"}, CLIUsageError{"--workspace requires a path."}},
        ParseCase{"first_error_wins", {"--max-steps", "0", "--mode", "x", "--run", "t"}, kBadSteps},
        // --mode
        ParseCase{"mode_is_case_sensitive", {"--run", "t", "--mode", "Guarded"}, kBadMode},
        ParseCase{"mode_missing", {"--run", "t", "--mode"}, kBadMode},
        // --max-steps
        ParseCase{"steps_zero", {"--run", "t", "--max-steps", "0"}, kBadSteps},
        ParseCase{"steps_negative", {"--run", "t", "--max-steps", "-3"}, kBadSteps},
        ParseCase{"steps_decimal", {"--run", "t", "--max-steps", "5.0"}, kBadSteps},
        ParseCase{"steps_leading_blank", {"--run", "t", "--max-steps", " 5"}, kBadSteps},
        ParseCase{"steps_two_signs", {"--run", "t", "--max-steps", "+-5"}, kBadSteps},
        ParseCase{"steps_sign_only", {"--run", "t", "--max-steps", "+"}, kBadSteps},
        ParseCase{"steps_past_64_bits", {"--run", "t", "--max-steps", "9223372036854775808"}, kBadSteps},
        ParseCase{"steps_largest", {"--run", "t", "--max-steps", "9223372036854775807"},
                  with(run("t"), [](auto& o) { o.maxSteps = INT64_MAX; })},
        ParseCase{"steps_missing", {"--run", "t", "--max-steps"}, kBadSteps},
        // --compact-threshold
        ParseCase{"threshold_zero", {"--run", "t", "--compact-threshold", "0"}, kBadThreshold},
        ParseCase{"threshold_one", {"--run", "t", "--compact-threshold", "1"}, kBadThreshold},
        ParseCase{"threshold_nan", {"--run", "t", "--compact-threshold", "nan"}, kBadThreshold},
        ParseCase{"threshold_infinite", {"--run", "t", "--compact-threshold", "-inf"}, kBadThreshold},
        ParseCase{"threshold_trailing_blank", {"--run", "t", "--compact-threshold", "0.5 "}, kBadThreshold},
        ParseCase{"threshold_comma_decimal", {"--run", "t", "--compact-threshold", "0,5"}, kBadThreshold},
        ParseCase{"threshold_missing", {"--run", "t", "--compact-threshold"}, kBadThreshold},
        ParseCase{"threshold_tiny", {"--run", "t", "--compact-threshold", "0.000001"},
                  with(run("t"), [](auto& o) { o.compactionThreshold = 0.000001; })},
        ParseCase{"threshold_exponent", {"--run", "t", "--compact-threshold", "5e-1"},
                  with(run("t"), [](auto& o) { o.compactionThreshold = 0.5; })}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace run_options_test
}  // namespace velta::AgentCLI
