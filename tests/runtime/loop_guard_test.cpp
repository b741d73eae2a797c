// The loop guard's budgets, repetition and stall rules, raised budgets, and the configuration
// defaults it starts from.
#include <gtest/gtest.h>

#include "runtime/loop_guard.h"
#include "runtime_fakes.h"

namespace velta {
namespace loop_guard_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// Braced initializers run from left to right, so the id is built from the name before the name is
// moved away. Calls of one tool share an id, which leaves name and arguments to tell them apart.
ToolCall call(std::string name, std::string arguments) { return {"id-" + name, std::move(name), std::move(arguments)}; }

// These values are a contract: other tests here build a default LoopGuardConfiguration and rely on
// 3 failures, 6 stalled steps and 50 steps. Changing a default means changing their numbers too.
TEST(AgentConfiguration, DefaultsAreTheDocumentedValues) {
  const AgentConfiguration& d = AgentConfiguration::Default();
  EXPECT_EQ(d.loopGuard.maxSteps, 50);
  EXPECT_EQ(d.loopGuard.tokenBudget, 500'000);
  EXPECT_EQ(d.loopGuard.wallClockBudget, 1'800);
  EXPECT_EQ(d.loopGuard.repetitionThreshold, 3);
  EXPECT_EQ(d.loopGuard.stallThreshold, 6);
  EXPECT_EQ(d.memory.compactionThreshold, 0.85);
  EXPECT_EQ(d.memory.keepRecentSteps, 6);
  EXPECT_EQ(d.memory.minStepsBetweenCompactions, 10);
  EXPECT_EQ(d.memory.offloadThresholdBytes, 8'192);
  EXPECT_EQ(d.memory.offloadStubLines, 40);
  EXPECT_EQ(d.memory.summaryMaxTokens, 1'200);
  EXPECT_FALSE(d.parallelToolCalls);
  EXPECT_FALSE(d.perCommandTimeout);
  EXPECT_FALSE(d.personaAddendum);

  // Default() hands out a shared object, so changing a copy must leave it as it was.
  AgentConfiguration copy = AgentConfiguration::Default();
  copy.loopGuard.maxSteps = 3;
  EXPECT_EQ(AgentConfiguration::Default().loopGuard.maxSteps, 50);
}

// ---- Budgets before a step

struct BudgetCase {
  const char* name;
  int64_t stepIndex;
  int64_t tokensUsed;
  std::chrono::seconds elapsed;
  std::optional<LoopGuardTripReason> reason;
  const char* message;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class LoopGuardBudgets : public ::testing::TestWithParam<BudgetCase> {};

// Steps are checked first, then tokens, then time, and the first exhausted budget names the trip.
// The step limit is inclusive, so step 50 of 50 may run and 51 may not, while tokens and time trip
// as soon as they equal their budget. Minutes in the message are cut, not rounded: 95 s / 60 gives
// 1.
TEST_P(LoopGuardBudgets, TripsOnTheFirstExhaustedBudget) {
  const BudgetCase& c = GetParam();
  // Declared before the guard, so it is destroyed after it. The guard reads this clock again at
  // each check, which is why advancing it after construction counts.
  FakeClock clock;
  LoopGuardConfiguration config;
  config.maxSteps = 50;
  config.tokenBudget = 1'000;
  config.wallClockBudget = 90;
  LoopGuard guard(config, clock);
  guard.recordUsage({c.tokensUsed, 0, std::nullopt});
  clock.advance(c.elapsed);

  auto trip = guard.checkBeforeStep(c.stepIndex);
  if (!c.reason) {
    // The message is evaluated only when the expectation fails, that is when a trip exists, so an
    // empty optional is not dereferenced.
    EXPECT_FALSE(trip) << trip->message;
    return;
  }
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->reason, *c.reason);
  EXPECT_EQ(trip->message, c.message);
  EXPECT_EQ(trip->stepIndex, c.stepIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopGuardBudgets,
    ::testing::Values(
        BudgetCase{"last_allowed_step", 50, 0, 0s, std::nullopt, ""},
        BudgetCase{"one_step_too_many", 51, 0, 0s, LoopGuardTripReason::maxSteps, "Reached the step limit (50 steps)."},
        BudgetCase{"tokens_one_below", 1, 999, 0s, std::nullopt, ""},
        BudgetCase{"tokens_reach_budget", 1, 1'000, 0s, LoopGuardTripReason::tokenBudget,
                   "Reached the token budget (1000 of 1000 tokens used)."},
        BudgetCase{"steps_win_over_tokens", 51, 5'000, 0s, LoopGuardTripReason::maxSteps,
                   "Reached the step limit (50 steps)."},
        BudgetCase{"time_just_below", 1, 0, 89s, std::nullopt, ""},
        BudgetCase{"time_equal_to_budget", 1, 0, 90s, LoopGuardTripReason::wallClockBudget,
                   "Reached the time budget (1 of 1 minutes)."},
        BudgetCase{"time_minutes_truncate", 1, 0, 95s, LoopGuardTripReason::wallClockBudget,
                   "Reached the time budget (1 of 1 minutes)."},
        BudgetCase{"tokens_win_over_time", 1, 1'000, 200s, LoopGuardTripReason::tokenBudget,
                   "Reached the token budget (1000 of 1000 tokens used)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Input, output and reasoning tokens are added up: 1,000 + 200 + 50 = 1,250, exactly the budget.
// Without the reasoning part the total would be 1,200 and the check would not trip.
TEST(LoopGuard, ReasoningTokensCountTowardTheBudget) {
  FakeClock clock;
  LoopGuardConfiguration config;
  config.tokenBudget = 1'250;
  LoopGuard guard(config, clock);
  guard.recordUsage({1'000, 200, 50});
  EXPECT_EQ(guard.totalTokens(), 1'250);
  ASSERT_TRUE(guard.checkBeforeStep(1));
  guard.recordUsage({1, 1, std::nullopt});  // an absent reasoning count adds nothing
  EXPECT_EQ(guard.totalTokens(), 1'252);
}

// ---- Signatures and repetition

TEST(LoopGuard, NormalizedArguments) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Equal calls must give equal text however the model spells them: object keys are sorted at each
  // depth and whitespace goes, but array order stays because it carries meaning. Text that doesn't
  // parse as JSON is only trimmed.
  for (const Row& row : {
           Row{R"({"b": 1, "a": {"y": [1, 2], "x": "s"}})", R"({"a":{"x":"s","y":[1,2]},"b":1})"},
           Row{"  {\"a\":1}\n", R"({"a":1})"},
           Row{"  not json \n", "not json"},
           Row{"", ""},
           Row{"[3, 1]", "[3,1]"},
       }) {
    EXPECT_EQ(LoopGuard::normalizedArguments(row.in), row.out) << row.in;
  }
}

// The result says whether this name and these normalized arguments are new, whatever the failure
// flag. The second call differs only in key order and spacing, so it is known; the third has the
// same arguments under another tool name, so it is new.
TEST(LoopGuard, RecordInvocationReportsNewSignaturesOnce) {
  LoopGuard guard(LoopGuardConfiguration{});
  EXPECT_TRUE(guard.recordInvocation(call("bash", R"({"command":"ls","timeout":5})"), false));
  EXPECT_FALSE(guard.recordInvocation(call("bash", R"({ "timeout": 5, "command": "ls" })"), true));
  EXPECT_TRUE(guard.recordInvocation(call("read_file", R"({"command":"ls","timeout":5})"), false));
  EXPECT_FALSE(guard.recordInvocation(call("bash", R"({"command":"ls","timeout":5})"), false));
}

// A success clears the count of its own signature only. Here two failures are wiped by the success
// and two more follow, so the count is 2 and stays below the threshold of 3. A count that ignored
// the success would be 4 and trip.
TEST(LoopGuard, FailuresCountUntilTheSameCallSucceeds) {
  LoopGuardConfiguration config;
  config.repetitionThreshold = 3;
  LoopGuard guard(config);
  ToolCall failing = call("bash", R"({"command":"make"})");
  ToolCall other = call("bash", R"({"command":"ls"})");
  guard.recordInvocation(failing, true);
  guard.recordInvocation(failing, true);
  guard.recordInvocation(other, true);  // other signatures in between do not matter
  guard.recordInvocation(failing, false);
  guard.recordInvocation(failing, true);
  guard.recordInvocation(failing, true);
  EXPECT_EQ(guard.failureCount(R"(bash|{"command":"make"})"), 2);
  EXPECT_FALSE(guard.recordStepOutcome(1, false, false, true));
}

// The three spellings normalize to one signature, so they count as three failures of one call.
// Recording a failure doesn't trip by itself; the trip is reported when the step's outcome is
// recorded, and a new tool call in that step doesn't prevent it.
TEST(LoopGuard, ThreeFailuresInOneStepTripAndRestartTheCount) {
  LoopGuard guard(LoopGuardConfiguration{});
  for (const char* spelling : {R"({"b":2,"a":1})", R"({"a": 1, "b": 2})", "\n{\"a\":1,\"b\":2}"}) {
    guard.recordInvocation(call("edit_file", spelling), true);
  }
  auto trip = guard.recordStepOutcome(4, false, false, true);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->reason, LoopGuardTripReason::repetition);
  EXPECT_EQ(trip->stepIndex, 4);
  EXPECT_EQ(trip->message, R"(The same tool call has failed 3 times: edit_file|{"a":1,"b":2})");
  EXPECT_EQ(guard.failureCount(R"(edit_file|{"a":1,"b":2})"), 0);

  // It needs the threshold number of further failures to trip again.
  guard.recordInvocation(call("edit_file", R"({"a":1,"b":2})"), true);
  // Two failures after the restart are not enough. Steps 5 and 6 make at most two stalled steps,
  // well below 6, so the trip at step 6 can only come from the third failure.
  guard.recordInvocation(call("edit_file", R"({"a":1,"b":2})"), true);
  EXPECT_FALSE(guard.recordStepOutcome(5, false, false, false));
  guard.recordInvocation(call("edit_file", R"({"a":1,"b":2})"), true);
  EXPECT_TRUE(guard.recordStepOutcome(6, false, false, false));
}

// The signature has 5 + 195 = 200 characters. The message keeps the first 160 and ends in an
// ellipsis, so long arguments can't flood it. The arguments aren't JSON, so normalizing leaves
// their length alone.
TEST(LoopGuard, LongSignaturesAreCutInTheMessage) {
  LoopGuard guard(LoopGuardConfiguration{});
  std::string arguments = "x" + std::string(194, 'z');  // 195 characters, not JSON
  ToolCall longCall = call("bash", arguments);                              // signature: 200 characters
  for (int i = 0; i < 3; ++i) guard.recordInvocation(longCall, true);
  auto trip = guard.recordStepOutcome(1, false, false, false);
  ASSERT_TRUE(trip);
  std::string signature = "bash|" + arguments;
  EXPECT_EQ(trip->message, "The same tool call has failed 3 times: " + signature.substr(0, 160) + "…");
}

// A threshold is met when the count reaches it, and a successful call is kept with a count of 0,
// so 0 >= 0 trips. With nothing recorded there is no signature to compare, and the first step
// passes.
TEST(LoopGuard, RepetitionThresholdOfZeroTripsOnAnyRecordedCall) {
  LoopGuardConfiguration config;
  config.repetitionThreshold = 0;
  LoopGuard guard(config);
  EXPECT_FALSE(guard.recordStepOutcome(1, false, false, false));  // nothing recorded yet
  guard.recordInvocation(call("list_dir", "{}"), false);
  auto trip = guard.recordStepOutcome(2, false, false, true);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->reason, LoopGuardTripReason::repetition);
  EXPECT_EQ(trip->message, "The same tool call has failed 0 times: list_dir|{}");
}

// ---- Stall

TEST(LoopGuard, StallTripsAfterThresholdStepsWithoutProgress) {
  struct Progress {
    bool plan, files, newCall;
  };
  LoopGuard guard(LoopGuardConfiguration{});
  const std::string message =
      "No progress detected for 6 consecutive steps (no plan change, no file change, no new tool call).";
  // Five steps leave the count one short of the default threshold of 6.
  for (int step = 1; step <= 5; ++step) EXPECT_FALSE(guard.recordStepOutcome(step, false, false, false));
  // Any kind of progress starts the count again.
  for (Progress progress : {Progress{true, false, false}, Progress{false, true, false}, Progress{false, false, true}}) {
    EXPECT_FALSE(guard.recordStepOutcome(6, progress.plan, progress.files, progress.newCall));
    EXPECT_EQ(guard.stepsWithoutProgress(), 0);
    // The step numbers start over at 1 here, which shows that the guard counts outcomes and not
    // the distance between step indexes.
    for (int step = 1; step <= 5; ++step) EXPECT_FALSE(guard.recordStepOutcome(step, false, false, false));
  }
  // The sixth outcome in a row without progress. The index 12 is only carried into the trip, and
  // tripping sets the count back to 0.
  auto trip = guard.recordStepOutcome(12, false, false, false);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->reason, LoopGuardTripReason::stall);
  EXPECT_EQ(trip->message, message);
  EXPECT_EQ(trip->stepIndex, 12);
  EXPECT_EQ(guard.stepsWithoutProgress(), 0);
}

// Progress sets the count to 0, and 0 already reaches a threshold of 0, so even a step with all
// three kinds of progress trips.
TEST(LoopGuard, StallThresholdOfZeroTripsEveryStep) {
  LoopGuardConfiguration config;
  config.stallThreshold = 0;
  LoopGuard guard(config);
  EXPECT_TRUE(guard.recordStepOutcome(1, true, true, true));
  EXPECT_TRUE(guard.recordStepOutcome(2, false, false, false));
}

// Repetition is decided first and returns before the stall count is touched, so step 2 doesn't
// raise the count that step 1 left at 1. One step reports at most one trip.
TEST(LoopGuard, RepetitionTripLeavesTheStallCounter) {
  LoopGuard guard(LoopGuardConfiguration{});
  guard.recordStepOutcome(1, false, false, false);
  for (int i = 0; i < 3; ++i) guard.recordInvocation(call("bash", "{}"), true);
  ASSERT_EQ(guard.recordStepOutcome(2, false, false, false)->reason, LoopGuardTripReason::repetition);
  EXPECT_EQ(guard.stepsWithoutProgress(), 1);
}

// ---- Raising budgets

struct RaiseCase {
  int64_t steps, tokens;
  double seconds;
  int64_t raisedSteps, raisedTokens;
  double raisedSeconds;
};

// Each budget grows by half, cut to a whole number for steps and tokens, or by a fixed minimum of
// 10 steps, 100,000 tokens or 600 seconds, whichever gives more. From 19 steps, half more is 28
// and the minimum gives 29; from 22 it is 33 against 32. The last row checks that integers stop at
// INT64_MAX instead of overflowing.
TEST(LoopGuard, RaiseBudgetsTable) {
  for (const RaiseCase& c : {
           RaiseCase{50, 500'000, 1'800, 75, 750'000, 2'700},
           RaiseCase{10, 100'000, 600, 20, 200'000, 1'200},
           RaiseCase{19, 199'999, 1'199, 29, 299'999, 1'799},
           RaiseCase{20, 1, 0, 30, 100'001, 600},
           RaiseCase{21, 199'999, 1'199, 31, 299'999, 1'799},
           RaiseCase{22, 200'002, 1'202, 33, 300'003, 1'803},
           RaiseCase{INT64_MAX - 5, INT64_MAX, 1e300, INT64_MAX, INT64_MAX, 1.5e300},
       }) {
    // The fields are filled by position: steps, tokens, seconds, then the repetition and stall
    // thresholds, which a raise doesn't use.
    LoopGuard guard(LoopGuardConfiguration{c.steps, c.tokens, c.seconds, 3, 6});
    guard.raiseBudgets();
    EXPECT_EQ(guard.configuration().maxSteps, c.raisedSteps) << c.steps;
    EXPECT_EQ(guard.configuration().tokenBudget, c.raisedTokens) << c.tokens;
    EXPECT_DOUBLE_EQ(guard.configuration().wallClockBudget, c.raisedSeconds) << c.seconds;
  }
}

// A raise gives the run a fresh chance on failures and stalls, but what it has spent still counts:
// 10 + 20 + 5 = 35 tokens and the original start time. Known signatures stay too, so repeating an
// old call can't pass as progress.
TEST(LoopGuard, RaiseBudgetsClearsCountersButKeepsTokensAndSignatures) {
  FakeClock clock;
  LoopGuard guard(LoopGuardConfiguration{}, clock);
  Date started = guard.startedAt();
  guard.recordUsage({10, 20, 5});
  ToolCall failing = call("bash", R"({"command":"false"})");
  guard.recordInvocation(failing, true);
  guard.recordInvocation(failing, true);
  guard.recordStepOutcome(1, false, false, false);
  clock.advance(10s);

  guard.raiseBudgets();
  EXPECT_EQ(guard.failureCount(R"(bash|{"command":"false"})"), 0);
  EXPECT_EQ(guard.stepsWithoutProgress(), 0);
  EXPECT_EQ(guard.totalTokens(), 35);
  EXPECT_EQ(guard.startedAt(), started);
  EXPECT_FALSE(guard.recordInvocation(failing, true));  // still a known call
}

TEST(LoopGuard, TimeBudgetKeepsCountingAfterARaise) {
  FakeClock clock;
  LoopGuardConfiguration config;
  config.wallClockBudget = 600;
  LoopGuard guard(config, clock);
  clock.advance(1'300s);  // a long pause
  ASSERT_TRUE(guard.checkBeforeStep(3));
  // Half more than 600 is 900 and the minimum gives 600 + 600 = 1,200, so 1,200 applies. The start
  // time hasn't moved and 1,300 s have passed, so the next check trips again, with 1,300 / 60 cut
  // to 21 minutes.
  guard.raiseBudgets();  // 1,200 seconds, already used up
  auto trip = guard.checkBeforeStep(3);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->message, "Reached the time budget (21 of 20 minutes).");
}

TEST(LoopGuardTrip, JSONForm) {
  LoopGuardTrip trip{LoopGuardTripReason::wallClockBudget, "Reached the time budget (1 of 1 minutes).", 7};
  Json json = trip.toJSON();
  EXPECT_EQ(json, Json::parse(R"({"reason":"wallClockBudget","message":"Reached the time budget (1 of 1 minutes).",
                                  "stepIndex":7})"));
  EXPECT_EQ(LoopGuardTrip::fromJSON(json), trip);
  // Reasons are matched with their case, so "Stall" is refused where "stall" is accepted. A
  // missing step index is an error as well and doesn't fall back to a default.
  EXPECT_THROW(LoopGuardTrip::fromJSON(Json::parse(R"({"reason":"Stall","message":"m","stepIndex":1})")),
               DecodingError);
  EXPECT_THROW(LoopGuardTrip::fromJSON(Json::parse(R"({"reason":"stall","message":"m"})")), DecodingError);
}

}  // namespace
}  // namespace loop_guard_test
}  // namespace velta
