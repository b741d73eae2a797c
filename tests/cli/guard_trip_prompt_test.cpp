#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cli/guard_trip_prompt.h"
#include "terminal_inputs.h"

namespace velta {
namespace guard_trip_prompt_test {
namespace {

using namespace velta::testing;
using Answer = GuardTripAnswer;

const std::string kPrompt = "  [c] continue with raised budget / [s] stop > ";

struct PromptCase {
  const char* name;
  bool autoApprove;
  std::vector<std::optional<std::string>> lines;
  Answer expected;
  std::string output;
  int reads;
};

void PrintTo(const PromptCase& row, std::ostream* os) { *os << row.name; }

class GuardTripPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(GuardTripPrompt, Answers) {
  const PromptCase& row = GetParam();
  ScriptedLines input(row.lines);
  std::ostringstream out;
  EXPECT_EQ(answerGuardTrip(row.autoApprove, Ansi{false}, input, out, {}), row.expected);
  EXPECT_EQ(out.str(), row.output);
  EXPECT_EQ(input.reads(), row.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTripPrompt,
    ::testing::Values(
        PromptCase{"yes_answers_stop_without_asking", true, {"c"}, Answer::stop,
                   "  Guard trip auto-answered with STOP (--yes runs never raise their own budgets).\n", 0},
        PromptCase{"c", false, {"c"}, Answer::continueWithRaisedBudget, kPrompt, 1},
        PromptCase{"capital_c", false, {"C"}, Answer::continueWithRaisedBudget, kPrompt, 1},
        PromptCase{"continue", false, {"continue"}, Answer::continueWithRaisedBudget, kPrompt, 1},
        PromptCase{"s", false, {"s"}, Answer::stop, kPrompt, 1},
        PromptCase{"empty_line", false, {""}, Answer::stop, kPrompt, 1},
        PromptCase{"anything_else", false, {"yes"}, Answer::stop, kPrompt, 1},
        PromptCase{"blank_before_c", false, {" c"}, Answer::stop, kPrompt, 1},
        // Nothing typed ended the prompt's line: the next output starts on a line of its own.
        PromptCase{"end_of_input", false, {std::nullopt}, Answer::stop, kPrompt + "\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GuardTripPromptColour, PromptIsYellow) {
  ScriptedLines input({"s"});
  std::ostringstream out;
  answerGuardTrip(false, Ansi{true}, input, out, {});
  EXPECT_EQ(out.str(), "\x1b[33m" + kPrompt + "\x1b[0m");
}

// A cancel while the prompt waits answers stop at once; an answer typed afterwards never
// continues the cancelled run.
TEST(GuardTripPromptStop, CancelWhileWaitingStops) {
  auto input = std::make_shared<WatchedInput>(std::make_shared<AnswerAfterStop>());
  std::stop_source cancel;
  std::ostringstream out;
  std::jthread canceller([&] {
    input->waitUntilReading();
    cancel.request_stop();
  });
  EXPECT_EQ(answerGuardTrip(false, Ansi{false}, *input, out, cancel.get_token()), Answer::stop);
  EXPECT_EQ(out.str(), kPrompt + "\n");
}

TEST(GuardTripPromptStop, AlreadyCancelledStops) {
  ScriptedLines input({"c"});
  std::stop_source cancel;
  cancel.request_stop();
  std::ostringstream out;
  EXPECT_EQ(answerGuardTrip(false, Ansi{false}, input, out, cancel.get_token()), Answer::stop);
}

}  // namespace
}  // namespace guard_trip_prompt_test
}  // namespace velta
