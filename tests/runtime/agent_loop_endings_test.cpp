// How a run ends, decided by the model's turns: answers, empty replies and the nudge, cut-offs,
// refusals, and failed turns with their one retry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_harness.h"

namespace velta::testing {
namespace agent_loop_endings_test {
namespace {

using ::testing::ElementsAre;
using std::chrono::milliseconds;

// Rows compare this text whole, through AgentRunOutcome::failed, so a change to the loop's wording
// has to be repeated here.
const std::string kTruncated =
    "The model's output was truncated by its token limit three times in a row — the task cannot proceed. Try a "
    "model with a larger output limit or split the task.";
// The leading "user: " is the role prefix that messageLines() writes, so the constant matches a
// whole rendered line and not the bare message text.
const std::string kContinue =
    "user: Your previous response was cut off by the output token limit; any tool calls in it were NOT executed. "
    "Continue more concisely, re-issuing the needed tool call(s) one at a time.";
// Expected after an empty reply that follows a tool step. An empty reply in the very first turn is
// taken as the answer instead and draws no nudge.
const std::string kNudge =
    "user: Your last message was empty. If the task is complete, state the result summary; otherwise continue with "
    "the next tool call.";

ScriptedTurn answer(const std::string& text) { return ScriptedTurn::text({text}); }
// Passing "" gives a cut-off that streamed no text. It counts towards the three in a row just like
// one with text.
ScriptedTurn cutOff(const std::string& text = "partial") { return ScriptedTurn::text({text}, StopReason::maxTokens()); }
// A tool step matters to the endings in two ways: it sets the count of consecutive cut-offs back
// to zero, and it makes a later empty reply worth a nudge.
ScriptedTurn toolStep() { return ScriptedTurn::tools({call("c1", "list_dir", "{}")}); }
// With empty text the expected failure message ends in a full stop; otherwise a colon and the text
// follow.
ScriptedTurn refusal(const std::string& text) { return ScriptedTurn::text({text}, StopReason::refusal()); }

// One scripted run and its expected ending. The name becomes part of the test's name, so gtest
// needs it to be unique and free of spaces and punctuation.
struct EndingRow {
  std::string name;
  std::vector<ScriptedTurn> turns;
  AgentRunOutcome outcome;
  std::string lastStep;  // the last step event, as describe() writes it
  // The pauses the harness's sleeper must have recorded, in order. An empty list means that no
  // turn was retried after a wait.
  std::vector<milliseconds> waits;
};

// A provider error that ends the run is reported with its what() text unchanged, so the rows
// derive the expected text from the error and don't spell it out.
std::string failedText(const ProviderError& error) { return error.what(); }

// A retried turn keeps its step number, so a failure followed by an answer still ends at step 1. A
// cut-off turn is a completed step of its own, which is why three of them fail the run after "step
// 3 completed", while refusals and final errors leave "step 1 failed".
std::vector<EndingRow> endingRows() {
  const ProviderError unavailable = ProviderError::serverError(ProviderID::anthropic, 503, std::nullopt);
  const ProviderError offline = ProviderError::networkError("offline");
  // Worded differently from the first failure, so the row with two failures shows that the outcome
  // carries the last error and not the one that was retried.
  const ProviderError offlineAgain = ProviderError::networkError("still offline");
  // The highest status below 500. Together with the 503 above it shows that a server error is
  // retried by its status and not by its kind alone.
  const ProviderError clientSide = ProviderError::serverError(ProviderID::anthropic, 499, std::nullopt);
  const ProviderError rejected = ProviderError::badRequest(ProviderID::anthropic, "bad");
  const ProviderError garbage = ProviderError::invalidResponse(ProviderID::anthropic, "not an event stream");
  return {
      {"AnswerCompletes", {answer("All done.")}, AgentRunOutcome::completed("All done."), "step 1 completed", {}},
      {"EmptyFirstReplyIsTheAnswer", {answer("")}, AgentRunOutcome::completed(""), "step 1 completed", {}},
      {"BlankFirstReplyKeptAsStreamed", {answer(" \n")}, AgentRunOutcome::completed(" \n"), "step 1 completed", {}},
      {"EmptyLaterReplyNudgesOnce", {toolStep(), answer(""), answer("")}, AgentRunOutcome::completed(""),
       "step 3 completed", {}},
      {"AnswerAfterTheNudge", {toolStep(), answer("  "), answer("Found it.")}, AgentRunOutcome::completed("Found it."),
       "step 3 completed", {}},
      {"EndTurnWithCallsIsAnAnswer",
       {[] {
         ScriptedTurn turn = answer("Answer.");
         // The calls are put in front of the text while the turn keeps the stop reason answer()
         // gave it. The run must then end at step 1, without asking the model again with tool
         // results.
         turn.events.insert(turn.events.begin(), ChatEvent::toolCalls({call("c1", "list_dir", "{}")}));
         return turn;
       }()},
       AgentRunOutcome::completed("Answer."), "step 1 completed", {}},
      {"ToolUseWithoutCallsIsAnAnswer", {ScriptedTurn::text({"Said."}, StopReason::toolUse())},
       AgentRunOutcome::completed("Said."), "step 1 completed", {}},
      {"OtherStopReasonIsAnAnswer", {ScriptedTurn::text({"Odd."}, StopReason::other("pause"))},
       AgentRunOutcome::completed("Odd."), "step 1 completed", {}},
      {"TwoCutOffsThenAnAnswer", {cutOff(), cutOff(), answer("ok")}, AgentRunOutcome::completed("ok"),
       "step 3 completed", {}},
      {"ThreeCutOffsInARowFail", {cutOff(), cutOff(""), cutOff()}, AgentRunOutcome::failed(kTruncated),
       "step 3 completed", {}},
      {"AToolStepResetsTheCutOffCount", {cutOff(), cutOff(), toolStep(), cutOff(), cutOff(), cutOff()},
       AgentRunOutcome::failed(kTruncated), "step 6 completed", {}},
      {"RefusalWithText", {refusal("no")}, AgentRunOutcome::failed("The model declined to continue this task: no"),
       "step 1 failed", {}},
      {"RefusalWithoutText", {refusal("")}, AgentRunOutcome::failed("The model declined to continue this task."),
       "step 1 failed", {}},
      {"ServerErrorIsRetriedAfterTwoSeconds", {ScriptedTurn::failure(unavailable), answer("ok")},
       AgentRunOutcome::completed("ok"), "step 1 completed", {milliseconds(2000)}},
      {"RateLimitDelayIsCappedAtThirtySeconds",
       {ScriptedTurn::failure(ProviderError::rateLimited(ProviderID::anthropic, 45)), answer("ok")},
       AgentRunOutcome::completed("ok"), "step 1 completed", {milliseconds(30'000)}},
      {"RateLimitDelayBelowTheCapIsKept",
       {ScriptedTurn::failure(ProviderError::rateLimited(ProviderID::anthropic, 0.5)), answer("ok")},
       AgentRunOutcome::completed("ok"), "step 1 completed", {milliseconds(500)}},
      {"RateLimitWithoutDelayWaitsTwoSeconds",
       {ScriptedTurn::failure(ProviderError::rateLimited(ProviderID::anthropic)), answer("ok")},
       AgentRunOutcome::completed("ok"), "step 1 completed", {milliseconds(2000)}},
      {"SecondFailureEndsTheRun", {ScriptedTurn::failure(offline), ScriptedTurn::failure(offlineAgain)},
       AgentRunOutcome::failed(failedText(offlineAgain)), "step 1 failed", {milliseconds(2000)}},
      {"ServerErrorBelow500IsNotRetried", {ScriptedTurn::failure(clientSide)},
       AgentRunOutcome::failed(failedText(clientSide)), "step 1 failed", {}},
      {"BadRequestIsNotRetried", {ScriptedTurn::failure(rejected)}, AgentRunOutcome::failed(failedText(rejected)),
       "step 1 failed", {}},
      {"GarbageStreamFails", {ScriptedTurn::failure(garbage)}, AgentRunOutcome::failed(failedText(garbage)),
       "step 1 failed", {}},
  };
}

class RunEnding : public ::testing::TestWithParam<EndingRow> {};

// A reply cut off mid-stream and asked again is announced before the retried reply streams, so
// its consumers can start the step's text anew instead of showing the cut part twice.
TEST(RunRetry, ACutReplyIsAnnouncedBeforeItsRetry) {
  ScriptedTurn cut{{ChatEvent::textDelta("Partial")}, ProviderError::networkError("connection reset"), false};
  LoopHarness harness({cut, ScriptedTurn::text({"Whole"})});
  auto loop = harness.makeLoop();
  std::vector<std::string> lines = describe(drain(loop->run("task")));
  // Gives the index of a line, or lines.size() when it is absent.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  // Checked first because an absent status would yield lines.size(), and the next comparison would
  // then hold without any retry having been announced.
  ASSERT_LT(at("status retrying"), static_cast<long>(lines.size()));
  EXPECT_LT(at("text Partial"), at("status retrying"));
  EXPECT_LT(at("status retrying"), at("text Whole"));
}

// The retry says what ended the attempt, whatever kind of failure is retried.
TEST(RunRetry, TheRetryCarriesWhatEndedTheAttempt) {
  // One error for each kind that is retried: a lost connection, a rate limit with its own delay,
  // and a server error of 500 or above.
  const ProviderError errors[] = {ProviderError::networkError("connection reset"),
                                  ProviderError::rateLimited(ProviderID::anthropic, 1.0),
                                  ProviderError::serverError(ProviderID::anthropic, 503, std::nullopt)};
  for (const ProviderError& error : errors) {
    SCOPED_TRACE(error.what());
    LoopHarness harness({ScriptedTurn::failure(error), ScriptedTurn::text({"Whole"})});
    auto loop = harness.makeLoop();
    std::vector<std::string> reasons;
    for (const AgentEvent& event : drain(loop->run("task"))) {
      const auto* status = event.as<AgentEvent::StatusChanged>();
      if (status && status->status == AgentRunStatus::retrying) reasons.push_back(status->reason);
    }
    // Comparing the whole list also checks the count: a single failed attempt must announce
    // exactly one retry.
    EXPECT_EQ(reasons, std::vector<std::string>{error.what()});
  }
}

// Checks one ending from four sides: the event stream, the recorded waits, the transcript on disk,
// and whether the same loop can run again.
TEST_P(RunEnding, EndsAsTheTurnsDecide) {
  const EndingRow& row = GetParam();
  LoopHarness harness(row.turns);
  auto loop = harness.makeLoop();
  std::vector<AgentEvent> events = drain(loop->run("task"));

  EXPECT_EQ(outcomeOf(events), row.outcome);
  std::vector<std::string> lines = describe(events);
  // The checks below index from the end, and with fewer than three lines the unsigned subtraction
  // would wrap around.
  ASSERT_GE(lines.size(), 3u);
  // The stream closes in a fixed order: the last step's event, "status finished", then the
  // finished event, whose outcome was compared above.
  EXPECT_EQ(lines[lines.size() - 3], row.lastStep);
  EXPECT_EQ(lines[lines.size() - 2], "status finished");
  EXPECT_EQ(harness.sleeper.waits(), row.waits);
  // Read before the second run below, which works in the same workspace.
  auto transcript = Transcript::read(Transcript::fileFor(harness.root));
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->outcome, row.outcome);
  EXPECT_TRUE(transcript->finishedAt);
  // Just the kind is compared, since a row describes the first run and says nothing about the text
  // of a second answer.
  EXPECT_EQ(outcomeOf(drain(loop->run("again"))).kind, AgentRunOutcome::Kind::completed)
      << "the loop is free for another run";
}

INSTANTIATE_TEST_SUITE_P(Rows, RunEnding, ::testing::ValuesIn(endingRows()),
                         [](const auto& info) { return info.param.name; });

TEST(RunEndingHistory, CutOffTextAndTheNudgeGoBackToTheModel) {
  // Five turns, so five requests: two cut-offs, a tool step, an empty reply that draws the nudge,
  // and the answer.
  LoopHarness harness({cutOff("half a thought"), cutOff(""), toolStep(), answer(""), answer("done")});
  auto loop = harness.makeLoop();
  drain(loop->run("task"));

  auto requests = harness.client->requests();
  ASSERT_EQ(requests.size(), 5u);
  // The last request shows the whole history. The cut-off with text goes back as an assistant
  // message followed by the notice; the one without text leaves just its notice, hence two in
  // succession. The empty reply is likewise left out, and the nudge directly follows the tool
  // results.
  EXPECT_THAT(messageLines(requests[4]),
              ElementsAre("user: task", "assistant: half a thought", kContinue, kContinue,
                          "assistant:  [calls 1]", "user:  [results 1]", kNudge));
}

TEST(RunEndingHistory, UsageIsCountedPerTurnAndAbsentUsageLeavesTheStepBare) {
  ScriptedTurn withUsage = ScriptedTurn::tools({call("c1", "list_dir", "{}")}, "", TokenUsage{1000, 200, 50});
  // The nullopt stands for a turn whose stream reported no usage at all, which is different from a
  // usage of zero.
  ScriptedTurn withoutUsage = ScriptedTurn::text({"done"}, StopReason::endTurn(), std::nullopt);
  LoopHarness harness({withUsage, withoutUsage});
  auto loop = harness.makeLoop();
  std::vector<AgentStep> steps;
  for (const auto& event : drain(loop->run("task"))) {
    if (const auto* completed = event.as<AgentEvent::StepCompleted>()) steps.push_back(completed->step);
  }
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].inputTokens, 1000);
  EXPECT_EQ(steps[0].outputTokens, 200);
  // The optional must be empty, so that a consumer can tell an unknown count from a count of zero.
  EXPECT_FALSE(steps[1].inputTokens);
  EXPECT_FALSE(steps[1].outputTokens);
  auto transcript = Transcript::read(Transcript::fileFor(harness.root));
  // The total equals the first turn's usage alone: 1000, 200 and 50, with nothing added for the
  // turn that reported none.
  EXPECT_EQ(transcript->totalUsage, (TokenUsage{1000, 200, 50}));
}

}  // namespace
}  // namespace agent_loop_endings_test
}  // namespace velta::testing
