// Driving a run from outside: guard pauses with continue, stop and cancel; cancelling during a
// model turn, during a tool, while an approval is pending and before the first step; a second
// run while one goes; a consumer that stops reading; and dropping the loop mid-run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "loop_harness.h"
#include "platform/atomic_file.h"
#include "support/process_watch.h"

namespace velta::testing {
namespace agent_loop_control_test {
namespace {

using ::testing::ElementsAre;

// A turn that only calls a tool keeps the run going, so each one uses up a step and leads to
// another model turn.
ScriptedTurn listing(const std::string& id = "c1") { return ScriptedTurn::tools({call(id, "list_dir", "{}")}); }

bool isTrip(const AgentEvent& event) { return event.as<AgentEvent::GuardTripped>() != nullptr; }

struct TripRow {
  std::string name;
  std::function<void(AgentLoop&)> decide;
  std::vector<std::string> after;  // the events after the pause
  std::optional<int64_t> maxStepsAfter;
};

// The guard allows one step; the run pauses before step 2 and the row decides.
std::vector<TripRow> tripRows() {
  // Cancelling at a pause ends like stop, as stoppedByUser with the guard's reason; cancelling
  // during a step ends as cancelled instead.
  const std::string stopped = "finished stoppedByUser: Reached the step limit (1 steps).";
  return {
      {"StopEndsStoppedByUser", [](AgentLoop& loop) { loop.stop(); }, {"status finished", stopped}, std::nullopt},
      {"CancelWhilePausedEndsStoppedByUser", [](AgentLoop& loop) { loop.cancel(); }, {"status finished", stopped},
       std::nullopt},
      {"ContinueWithoutRaisingRunsOneStep",
       [](AgentLoop& loop) { loop.resume(false); },
       {"status running", "step 2 started", "status running", "text done", "step 2 completed", "status finished",
        "finished completed: done"},
       std::nullopt},
  };
}

class GuardTrip : public ::testing::TestWithParam<TripRow> {};

// The listing turn spends the single allowed step, so the guard trips before step 2 and the second
// scripted turn is reached only if the row continues the run.
TEST_P(GuardTrip, PausedRunWaitsForTheDecision) {
  LoopHarness harness({listing(), ScriptedTurn::text({"done"})});
  harness.configuration.loopGuard.maxSteps = 1;
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  std::vector<AgentEvent> before = readUntil(stream, isTrip);
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing arrived.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(describe(before.back()), "trip maxSteps at 2");
  EXPECT_EQ(describe(*stream->next()), "status awaitingUser");

  // The decision is sent after awaitingUser has been read, so it meets a paused run; the same
  // calls made before a run have no effect.
  GetParam().decide(*loop);
  // The rest of the stream is compared whole, so an extra or missing event fails the row too.
  EXPECT_EQ(describe(drain(stream)), GetParam().after);
}

// The row names become test names and must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, GuardTrip, ::testing::ValuesIn(tripRows()),
                         [](const auto& info) { return info.param.name; });

TEST(GuardTripControl, RaisingTheBudgetLetsTheRunGoOnPastTheOldLimit) {
  // Four steps are needed against a limit of one. After the raise, steps 2 to 4 must pass without
  // another pause, since nobody is there to answer a second one.
  LoopHarness harness({listing("c1"), listing("c2"), listing("c3"), ScriptedTurn::text({"done"})});
  harness.configuration.loopGuard.maxSteps = 1;
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  readUntil(stream, isTrip);
  loop->resume(true);  // at least ten more steps
  EXPECT_EQ(outcomeOf(drain(stream)), AgentRunOutcome::completed("done"));
}

TEST(GuardTripControl, DecisionsWithoutAPauseChangeNothing) {
  LoopHarness harness({ScriptedTurn::text({"done"})});
  auto loop = harness.makeLoop();
  // Calls made before run are not remembered: neither the cancel nor the stop carries over into
  // the run that follows.
  loop->cancel();
  loop->stop();
  loop->resume(true);
  std::vector<AgentEvent> events = drain(loop->run("task"));
  EXPECT_EQ(outcomeOf(events), AgentRunOutcome::completed("done"));
  for (const auto& event : events) EXPECT_FALSE(isTrip(event));
}

TEST(GuardTripControl, RepeatedFailingCallTripsAfterItsStep) {
  // The same turn is scripted twice, so the call repeats with identical name and arguments and
  // reaches the threshold of 2 at step 2.
  ScriptedTurn unknown = ScriptedTurn::tools({call("c1", "no_such_tool", "{}")});
  LoopHarness harness({unknown, unknown, ScriptedTurn::text({"never"})});
  harness.configuration.loopGuard.repetitionThreshold = 2;
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  std::vector<std::string> events = describe(readUntil(stream, isTrip));
  // Guards the size() - 2 index below.
  ASSERT_GE(events.size(), 3u);
  // Unlike the step limit, which trips before a step starts, repetition is judged once the step
  // has completed.
  EXPECT_EQ(events[events.size() - 2], "step 2 completed");
  EXPECT_EQ(events.back(), "trip repetition at 2");
  loop->stop();
  EXPECT_EQ(outcomeOf(drain(stream)).kind, AgentRunOutcome::Kind::stoppedByUser);
}

bool isTextDelta(const AgentEvent& event) { return event.as<AgentEvent::TextDelta>() != nullptr; }

TEST(CancelRun, DuringAModelTurnEndsCancelledWithTheStepCancelled) {
  ScriptedTurn held = ScriptedTurn::text({"partial"});
  // Without the finished event and with the stream held open, the model turn can't end by itself;
  // only the cancel can end it.
  held.events.pop_back();  // no finished event: the stream stays open
  held.holdOpen = true;
  LoopHarness harness({held});
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // Reading up to the first text delta proves that the run is inside the model turn when the
  // cancel is sent.
  readUntil(stream, isTextDelta);
  loop->cancel();
  EXPECT_THAT(describe(drain(stream)), ElementsAre("step 1 cancelled", "status finished", "finished cancelled"));
  EXPECT_EQ(Transcript::read(Transcript::fileFor(harness.root))->outcome, AgentRunOutcome::cancelled());
}

TEST(CancelRun, DuringTheRetryWaitEndsCancelledWithoutASecondAttempt) {
  LoopHarness harness({ScriptedTurn::failure(ProviderError::networkError("offline")), ScriptedTurn::text({"never"})});
  // The wait before the retry lasts until the run is stopped, so the second attempt can't slip in
  // ahead of the cancel.
  harness.sleeper.holdUntilStopped = true;
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // Blocks until the run has entered the retry wait; cancelling earlier would test a different
  // moment.
  harness.sleeper.waiting.get_future().wait();
  loop->cancel();
  std::vector<std::string> events = describe(drain(stream));
  EXPECT_THAT(events, ElementsAre("status preparing", "step 1 started", "status running", "status retrying",
                                  "status finished", "finished cancelled"))
      << "the step is left as it was";
  // A count of one shows that the second scripted turn was never requested.
  EXPECT_EQ(harness.client->requests().size(), 1u);
}


TEST(CancelRun, DuringAToolStopsItsWholeProcessGroup) {
  // The background subshell writes its process number to a temporary file and renames it, so
  // child.pid appears only when complete, then exec turns that same process into sleep 60. The
  // foreground shell polls for the file, prints "started" and waits, which keeps the tool running.
  // The short polling sleeps are over before "started" is printed, so a sleep found after that is
  // the background one.
  std::string command = "(read -r p _ < /proc/self/stat; echo $p > child.pid.tmp; mv child.pid.tmp child.pid; exec sleep 60) & while [ ! -e child.pid ]; do sleep 0.05; done; echo started; wait";
  // Building the arguments through Json escapes the command's special characters, which a
  // hand-written literal would have to do itself.
  LoopHarness harness({ScriptedTurn::tools({call("c1", "bash", Json{{"command", command}}.dump())}),
                       ScriptedTurn::text({"never"})});
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // The first tool output is "started", the sign that the background child exists.
  readUntil(stream, [](const AgentEvent& event) { return event.as<AgentEvent::ToolOutput>() != nullptr; });
  // As this process numbers it: a contained command sees only its own namespace's numbers.
  pid_t child = velta::testing::processBelow(::getpid(), "sleep", std::chrono::seconds(10));
  ASSERT_GT(child, 0);
  loop->cancel();
  std::vector<AgentEvent> rest = drain(stream);
  EXPECT_EQ(outcomeOf(rest), AgentRunOutcome::cancelled());
  EXPECT_EQ(harness.client->requests().size(), 1u) << "no turn after the cancel";

  // The child would sleep for 60 seconds, well past this ten-second limit, so it has to be ended
  // by the cancel. Killing only the foreground shell would leave it running.
  EXPECT_TRUE(processGoneWithin(child, std::chrono::seconds(10)))
      << "the command's background child outlived the cancel";
}

// Waits in requestApproval until the run's stop arrives, then answers as a presenter must.
class BlockingPresenter final : public ApprovalPresenting {
 public:
  // A promise can be set only once, so a presenter serves a single request; a second one would
  // throw.
  std::promise<void> asked;
  ApprovalResolution requestApproval(const ActionRequest&, const RiskAssessment&, std::stop_token stop) override {
    asked.set_value();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies and the predicate is always false, so only the stop token ends this wait.
    // It takes condition_variable_any, as the plain std::condition_variable has no overload with a
    // stop token.
    wake.wait(lock, stop, [] { return false; });
    return ApprovalResolution::deny();
  }
};

TEST(CancelRun, APendingApprovalIsAnsweredDeny) {
  LoopHarness harness({ScriptedTurn::tools({call("c1", "bash", R"({"command":"touch approved.txt"})")}),
                       ScriptedTurn::text({"never"})},
                      SafetyMode::manual);
  auto presenter = std::make_shared<BlockingPresenter>();
  harness.presenter = presenter;
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // Makes sure the approval is really pending before the cancel is sent.
  presenter->asked.get_future().wait();
  loop->cancel();
  std::vector<AgentEvent> rest = drain(stream);
  EXPECT_EQ(outcomeOf(rest), AgentRunOutcome::cancelled());
  // The command's only effect would be this file, so its absence shows that the command did not
  // run.
  EXPECT_FALSE(std::filesystem::exists(harness.root / "approved.txt"));
  auto entries = harness.audit->entries();
  // An approval cut short by a cancel still leaves one audit entry, recorded as denied.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ruling, PolicyDecisionRecord::Ruling::denied);
}

// Whatever is thrown on the run's threads ends the run failed with it, in the stream and the
// transcript, and the program goes on.
TEST(RunControl, AThrowOnTheRunsThreadsEndsTheRunFailedWithIt) {
  struct Row {
    const char* name;
    std::function<void()> thrown;
    std::string reason;
  };
  // A standard exception gives its what() text as the reason; a thrown int carries no message, so
  // a fixed text takes its place.
  const Row rows[] = {
      {"standard exception", [] { throw std::runtime_error("the clock broke"); }, "the clock broke"},
      {"anything else", [] { throw 42; }, "an unknown error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Thrown in the wait before a retry, on the run's own thread.
    LoopHarness harness({ScriptedTurn::failure(ProviderError::rateLimited(ProviderID::anthropic)),
                         ScriptedTurn::text({"never"})});
    // The rate-limit failure leads to a retry wait, and that wait is where the hook throws.
    harness.sleeper.onWait = row.thrown;
    auto loop = harness.makeLoop();
    std::vector<AgentEvent> events = drain(loop->run("task"));
    EXPECT_EQ(outcomeOf(events), AgentRunOutcome::failed(row.reason));
    auto transcript = Transcript::read(Transcript::fileFor(harness.root));
    ASSERT_TRUE(transcript);
    // The transcript must hold the same reason as the stream, so a later reader sees why the run
    // ended.
    EXPECT_EQ(transcript->outcome, AgentRunOutcome::failed(row.reason));
  }
}

TEST(CancelRun, RightAfterTheStartEndsBeforeTheFirstStep) {
  LoopHarness harness({ScriptedTurn::text({"never"})});
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // Once run has returned, a cancel counts even if no step has started, unlike one sent before
  // run.
  loop->cancel();
  std::vector<AgentEvent> events = drain(stream);
  EXPECT_EQ(outcomeOf(events), AgentRunOutcome::cancelled());
  // Depending on when the cancel lands, the first step may have begun; it never completes.
  for (const auto& event : events) EXPECT_EQ(event.as<AgentEvent::ToolCallStarted>(), nullptr);
  // A transcript with its outcome is written even when the run ends this early.
  auto transcript = Transcript::read(Transcript::fileFor(harness.root));
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->outcome, AgentRunOutcome::cancelled());
}

TEST(RunControl, ASecondRunWhileOneGoesGetsOnlyAFailedEnd) {
  ScriptedTurn held = ScriptedTurn::text({"partial"});
  // The first run has to stay open, or it could finish before the second one is tried.
  held.events.pop_back();
  held.holdOpen = true;
  LoopHarness harness({held});
  auto loop = harness.makeLoop();
  AgentEventStream first = loop->run("task");
  readUntil(first, isTextDelta);

  // The refused run still returns a stream, holding just the failed end, so callers handle it like
  // any other outcome.
  EXPECT_THAT(describe(drain(loop->run("other"))),
              ElementsAre("finished failed: A run is already in progress on this AgentLoop."));
  // The refusal must leave the first run untouched: it is still running and can still be
  // cancelled.
  EXPECT_TRUE(loop->isRunning());
  loop->cancel();
  EXPECT_EQ(outcomeOf(drain(first)), AgentRunOutcome::cancelled());
}

TEST(RunControl, AConsumerThatStopsReadingDoesNotStopTheRun) {
  LoopHarness harness({listing(), ScriptedTurn::text({"done"})});
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // Dropping the stream gives up the only reader while the run is under way.
  stream.reset();
  // With no stream left, the end can be seen only by polling; the check after it catches a
  // timeout.
  waitUntil([&] { return !loop->isRunning(); }, std::chrono::seconds(60));
  EXPECT_FALSE(loop->isRunning());
  // Relies on the transcript being complete by the time isRunning turns false.
  EXPECT_EQ(Transcript::read(Transcript::fileFor(harness.root))->outcome, AgentRunOutcome::completed("done"));
}

TEST(RunControl, DroppingTheLoopMidRunCancelsAndJoins) {
  ScriptedTurn held = ScriptedTurn::text({"partial"});
  held.events.pop_back();
  held.holdOpen = true;
  LoopHarness harness({held});
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  readUntil(stream, isTextDelta);
  // Destroying the loop cancels the held turn, which would otherwise never end. The stream
  // outlives the loop and still delivers the final event.
  loop.reset();
  EXPECT_EQ(outcomeOf(drain(stream)), AgentRunOutcome::cancelled());
}

TEST(RunControl, AModelWithoutToolsFailsAndWritesNothing) {
  // No turns are scripted because the run must fail before it asks the model for anything.
  LoopHarness harness({});
  harness.model.capabilities.tools = false;
  auto loop = harness.makeLoop();
  EXPECT_THAT(describe(drain(loop->run("task"))),
              ElementsAre("status preparing", "status finished",
                          "finished failed: Scripted Model does not support tool calling and cannot run agent tasks. "
                          "Pick an agent-capable model."));
  // A run refused up front leaves the workspace as it found it, with neither a transcript nor a
  // memory file.
  EXPECT_FALSE(std::filesystem::exists(Transcript::fileFor(harness.root)));
  EXPECT_FALSE(std::filesystem::exists(harness.root / "MEMORY.md"));
}

TEST(RunControl, ASavedPlanIsAnnouncedBeforeTheFirstStep) {
  LoopHarness seed({ScriptedTurn::tools({call("c1", "update_plan", R"({"items":[{"title":"Old"}]})")}),
                    ScriptedTurn::text({"done"})});
  // The temporary loop lives until the end of this full expression, so drain reads the run to its
  // end before the loop is destroyed; destroying it earlier would cancel the run.
  drain(seed.makeLoop()->run("plan it"));
  LoopHarness harness({ScriptedTurn::text({"done"})});
  // The second harness takes over only the root and workspace, so the plan it announces must come
  // from what the first run saved there.
  harness.root = seed.root;
  harness.workspace = seed.workspace;
  auto loop = harness.makeLoop();
  std::vector<std::string> events = describe(drain(loop->run("task")));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], "plan 1 items");
}

}  // namespace
}  // namespace agent_loop_control_test
}  // namespace velta::testing
