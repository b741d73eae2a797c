#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/cli_approval_presenter.h"
#include "cli/run_driver.h"
#include "platform/channel.h"
#include "terminal_inputs.h"

namespace velta {
namespace run_driver_test {
namespace {

using namespace velta::testing;
using E = AgentEvent;

// Plays a fixed list of events, then ends or fails; records the controls it was given.
class ScriptedSession final : public RunSession {
 public:
  ScriptedSession(std::vector<E> events, bool fails) : events_(events.begin(), events.end()), fails_(fails) {}

  std::optional<AgentEvent> nextEvent(std::stop_token) override {
    if (events_.empty()) {
      if (fails_) throw std::runtime_error("The connection was lost.");
      return std::nullopt;
    }
    E event = events_.front();
    events_.pop_front();
    return event;
  }
  void cancel() override { calls.push_back("cancel"); }
  void resume(bool raisingBudget) override { calls.push_back(raisingBudget ? "resume raising" : "resume"); }
  void stop() override { calls.push_back("stop"); }

  std::vector<std::string> calls;

 private:
  std::deque<E> events_;
  bool fails_;
};

class StillClock final : public Clock {
 public:
  Date now() const override { return Date{}; }
  std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

const E kTrip{E::GuardTripped{LoopGuardTrip{LoopGuardTripReason::maxSteps, "Step limit of 1 reached.", 2}}};
const E kCompleted{E::RunFinished{AgentRunOutcome::completed("ok")}};
const E kStopped{E::RunFinished{AgentRunOutcome::stoppedByUser("Step limit of 1 reached.")}};
const E kFailed{E::RunFinished{AgentRunOutcome::failed("Model refused.")}};
const E kCompletedUnsaved{E::RunFinished{AgentRunOutcome::completed("ok"), {.transcript = true}}};
const E kCompletedAuditLost{E::RunFinished{AgentRunOutcome::completed("ok"), {.auditLog = true}}};
const E kCompletedNothingKept{
    E::RunFinished{AgentRunOutcome::completed("ok"), {.transcript = true, .auditLog = true, .workspaceState = true}}};
const E kFailedUnsaved{E::RunFinished{AgentRunOutcome::failed("Model refused."), {.transcript = true}}};

const std::string kSummary =
    "\n  steps: 0   tokens: 0 in / 0 out   duration: 0.0s\n  workspace:  /ws\n  transcript: /ws/.velta/transcript.json\n";

struct DriveCase {
  const char* name;
  std::vector<E> events;
  bool fails;
  bool autoApprove;
  std::vector<std::optional<std::string>> answers;
  int exitCode;
  std::vector<std::string> calls;
  std::string tail;  // how the output ends
};

void PrintTo(const DriveCase& row, std::ostream* os) { *os << row.name; }

class DriveRun : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveRun, EndsWithItsCode) {
  const DriveCase& row = GetParam();
  ScriptedSession session(row.events, row.fails);
  ScriptedLines input(row.answers);
  std::ostringstream out;
  StillClock clock;
  CLIRenderer renderer(Ansi{false}, out, clock);
  int code = driveRun(session, renderer, {Ansi{false}, row.autoApprove, "/ws"}, input, out, {});
  EXPECT_EQ(code, row.exitCode);
  EXPECT_EQ(session.calls, row.calls);
  EXPECT_TRUE(out.str().ends_with(row.tail)) << out.str();
  // A run that did not keep all of it is never ticked as complete on its way to saying so.
  if (out.str().find("not all of it was kept") != std::string::npos) {
    EXPECT_EQ(out.str().find("✔ Task complete"), std::string::npos) << out.str();
  }
}

const std::string kAsk = "  [c] continue with raised budget / [s] stop > ";

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveRun,
    ::testing::Values(
        DriveCase{"completed", {kCompleted}, false, false, {}, 0, {}, "\n✔ Task complete\n  ok\n" + kSummary},
        DriveCase{"failed", {kFailed}, false, false, {}, 1, {}, "\n✘ Task failed — Model refused.\n" + kSummary},
        DriveCase{"no_outcome", {}, false, false, {}, 1, {}, kSummary},
        // The answer is still shown, without the tick; the records that are missing are named,
        // and the last line says it is no success.
        DriveCase{"completed_transcript_not_saved", {kCompletedUnsaved}, false, false, {}, 1, {},
                  "\nAnswer:\n  ok\n\n  steps: 0   tokens: 0 in / 0 out   duration: 0.0s\n  workspace:  /ws\n"
                  "  ✘ transcript not saved: /ws/.velta/transcript.json\n"
                  "✘ run completed, but not all of it was kept (transcript)\n"},
        DriveCase{"completed_audit_line_lost", {kCompletedAuditLost}, false, false, {}, 1, {},
                  "\nAnswer:\n  ok\n" + kSummary + "  ✘ audit log incomplete: /ws/.velta/audit.jsonl\n"
                  "✘ run completed, but not all of it was kept (audit log)\n"},
        DriveCase{"completed_nothing_kept", {kCompletedNothingKept}, false, false, {}, 1, {},
                  "  ✘ workspace state not saved: /ws/.velta/state.json\n"
                  "✘ run completed, but not all of it was kept (transcript, audit log, workspace state)\n"},
        DriveCase{"failed_and_not_kept", {kFailedUnsaved}, false, false, {}, 1, {},
                  "  ✘ transcript not saved: /ws/.velta/transcript.json\n"},
        DriveCase{"last_outcome_counts", {kCompleted, kFailed}, false, false, {}, 1, {}, kSummary},
        DriveCase{"stream_fails_without_summary", {kCompleted}, true, false, {}, 1, {},
                  "\n  ok\n\nRun stream failed: The connection was lost.\n"},
        DriveCase{"trip_under_yes_stops", {kTrip, kStopped}, false, true, {"c"}, 1, {"stop"},
                  "  Guard trip auto-answered with STOP (--yes runs never raise their own budgets).\n\n"
                  "■ Task stopped — Step limit of 1 reached.\n" + kSummary},
        DriveCase{"trip_continue", {kTrip, kCompleted}, false, false, {"continue"}, 0, {"resume raising"},
                  kAsk + "\n✔ Task complete\n  ok\n" + kSummary},
        DriveCase{"trip_end_of_input_stops", {kTrip, kStopped}, false, false, {std::nullopt}, 1, {"stop"},
                  kSummary}),
    [](const auto& info) { return std::string(info.param.name); });

// With the prompts apart from the output (a file or a pipe), the guard trip's line goes with the
// question it explains, not only into the output; on the terminal it is rendered as any event.
TEST(DriveRunPrompts, TheGuardTripLineGoesWithItsQuestion) {
  const std::string line = "\n  ⏸ LOOP GUARD [maxSteps] at step 2: Step limit of 1 reached.\n";
  for (bool apart : {true, false}) {
    SCOPED_TRACE(apart ? "apart" : "on the terminal");
    ScriptedSession session({E{E::TextDelta{Uuid(), "Thinking"}}, kTrip, kStopped}, false);
    ScriptedLines input({"s"});
    std::ostringstream out, prompts;
    StillClock clock;
    CLIRenderer renderer(Ansi{false}, out, clock);
    EXPECT_EQ(driveRun(session, renderer, {Ansi{false}, false, "/ws", nullptr, &prompts, apart}, input, out, {}), 1);
    EXPECT_EQ(session.calls, std::vector<std::string>{"stop"});
    if (apart) {
      EXPECT_EQ(prompts.str(), line + kAsk);
      EXPECT_TRUE(out.str().starts_with("Thinking\n\n■ Task stopped")) << out.str();
    } else {
      EXPECT_EQ(prompts.str(), kAsk);
      EXPECT_TRUE(out.str().starts_with("Thinking\n" + line + "\n■ Task stopped")) << out.str();
    }
  }
}

// A cancel while the guard-trip question waits answers it with stop at once.
TEST(DriveRunCancel, CancelAnswersAWaitingTripWithStop) {
  ScriptedSession session({kTrip, E{E::RunFinished{AgentRunOutcome::cancelled()}}}, false);
  auto input = std::make_shared<WatchedInput>(std::make_shared<AnswerAfterStop>());
  std::stop_source cancelled;
  std::jthread signal([&] {
    input->waitUntilReading();
    cancelled.request_stop();
  });
  std::ostringstream out;
  StillClock clock;
  CLIRenderer renderer(Ansi{false}, out, clock);
  EXPECT_EQ(driveRun(session, renderer, {Ansi{false}, false, "/ws"}, *input, out, cancelled.get_token()), 1);
  EXPECT_EQ(session.calls, std::vector<std::string>{"stop"});
  EXPECT_NE(out.str().find("\n■ Task cancelled\n" + kSummary), std::string::npos) << out.str();
}

// The run's events through a channel, none handed out before the gate opens.
class GatedSession final : public RunSession {
 public:
  std::optional<AgentEvent> nextEvent(std::stop_token wake) override {
    std::stop_callback onWake(wake, [this] { open(); });
    {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [this] { return open_; });
    }
    return events.next(wake);
  }
  void cancel() override {}
  void resume(bool) override {}
  void stop() override {}

  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  Channel<AgentEvent> events;

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Opens the session's gate when the prompt reads its answer, and approves.
class OpeningInput final : public LineInput {
 public:
  explicit OpeningInput(GatedSession& session) : session_(session) {}
  Result readLine(std::stop_token) override {
    session_.open();
    return {Result::Status::line, "a"};
  }

 private:
  GatedSession& session_;
};

// The card is asked for on a tool's thread while the driver has not yet printed the step before
// it. The gate opens either when the driver is woken for the card or when the card's prompt reads
// its answer: a card printed at once would come before the step's text.
TEST(DriveRunOrder, TheApprovalCardComesAfterTheEventsBeforeIt) {
  GatedSession session;
  auto shown = std::make_shared<EventsShown>();
  std::ostringstream out;
  CLIApprovalPresenter presenter(false, false, Ansi{false}, shown, std::make_shared<OpeningInput>(session), out);
  const Uuid step;
  std::jthread tool([&] {
    session.events.push(E{E::TextDelta{step, "I will make the folder."}});
    session.events.push(E{E::TextDelta{step, " Now."}});
    const ActionRequest request{ActionRequest::Kind::shellCommand, "mkdir demo", "/ws", std::nullopt};
    EXPECT_EQ(presenter.requestApproval(request, {RiskAssessment::Level::mutating, "mkdir"}, {}),
              ApprovalResolution::approve());
    session.events.push(kCompleted);
    session.events.close();
  });
  StillClock clock;
  CLIRenderer renderer(Ansi{false}, out, clock);
  ScriptedLines input;
  EXPECT_EQ(driveRun(session, renderer, {Ansi{false}, false, "/ws", shown.get()}, input, out, {}), 0);
  tool.join();
  const std::string text = out.str();
  const size_t card = text.find("APPROVAL REQUIRED");
  ASSERT_NE(card, std::string::npos) << text;
  EXPECT_LT(text.find("I will make the folder. Now."), card) << text;
}

}  // namespace
}  // namespace run_driver_test
}  // namespace velta
