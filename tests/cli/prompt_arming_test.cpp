// A question at the terminal (an approval, a lift, a guard trip) takes no answer in its first
// moments: what is typed 20 to 100 ms after it shows (an "a⏎" meant for the question before, a
// second Return, half a line) is dropped, and one line says so; only what is typed once it can
// be read answers. The question's first moments end when the test opens its gate, not on a
// clock, so the outcome never depends on the machine's speed.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "cli/cli_approval_presenter.h"
#include "cli/guard_trip_prompt.h"
#include "cli/prompt_stream.h"
#include "platform/unique_fd.h"
#include "support/transfer_gate.h"
#include "terminal_inputs.h"

namespace velta {
namespace prompt_arming_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

// The wait of a question's first moments, held until the test opens it.
class Gate final : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override {
    gate_.hold(stop);
    return !stop.stop_requested();
  }
  void waitEntered() { gate_.waitReached(); }
  void open() { gate_.letGo(); }

 private:
  TransferGate gate_;
};

const ActionRequest kMkdir{ActionRequest::Kind::shellCommand, "mkdir demo", "/tmp/ws", std::nullopt};
const RiskAssessment kMutating{RiskAssessment::Level::mutating, "`mkdir` may modify state."};

struct Question {
  const char* name;
  // Asks once on `input`, writing to `out`; the answer's name.
  std::function<std::string(LineInput& input, std::ostream& out)> ask;
  const char* yes;  // what answers yes
  const char* no;   // what answers no
  std::string prompt;
};

std::string approvalAnswer(const ApprovalResolution& r) {
  if (r == ApprovalResolution::approve()) return "yes";
  if (r == ApprovalResolution::deny()) return "no";
  return "other";
}

std::vector<Question> questions() {
  auto approval = [](bool lift) {
    return [lift](LineInput& input, std::ostream& out) {
      ActionRequest request = kMkdir;
      request.withoutLimit = lift;
      std::shared_ptr<LineInput> borrowed(&input, [](LineInput*) {});
      CLIApprovalPresenter presenter(false, false, Ansi{false}, borrowed, out);
      return approvalAnswer(presenter.requestApproval(request, kMutating, {}));
    };
  };
  return {
      {"approval", approval(false), "a\n", "d\n", "  [a]pprove / [e]dit / [d]eny > "},
      {"lift", approval(true), "a\n", "d\n", "  [a]pprove / [d]eny > "},
      {"guard trip",
       [](LineInput& input, std::ostream& out) {
         return answerGuardTrip(false, Ansi{false}, input, out, {}) == GuardTripAnswer::continueWithRaisedBudget ? "yes"
                                                                                                                 : "no";
       },
       "c\n", "s\n", "  [c] continue with raised budget / [s] stop > "},
  };
}

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

TEST(PromptArming, WhatIsTypedInAQuestionsFirstMomentsIsDroppedAndSaid) {
  struct Typing {
    const char* name;
    std::chrono::milliseconds after;  // after the question showed
    std::string early;                // none: nothing typed early; "yes": the question's yes
    bool lineEnded;
  };
  const Typing typings[] = {
      {"its yes, 20 ms after", 20ms, "yes", true},
      {"its yes, 60 ms after", 60ms, "yes", true},
      {"its yes, 100 ms after", 100ms, "yes", true},
      {"two Returns, 40 ms after", 40ms, "\n\n", true},
      {"half a line, 60 ms after", 60ms, "a", false},
      {"nothing", 0ms, "", false},
  };
  for (const Question& question : questions()) {
    for (const Typing& typing : typings) {
      SCOPED_TRACE(std::string(question.name) + ": " + typing.name);
      Terminal terminal;
      ASSERT_TRUE(terminal.device.valid());
      Gate gate;
      FileDescriptorLineInput input(terminal.device.get(), kAnswerArming, gate);
      std::ostringstream out;
      std::atomic<pid_t> asker{0};
      std::string answer;
      std::jthread asking([&] {
        asker = static_cast<pid_t>(::syscall(SYS_gettid));
        answer = question.ask(input, out);
      });
      gate.waitEntered();  // the prompt shows
      const std::string early = typing.early == "yes" ? question.yes : typing.early;
      if (!early.empty()) {
        std::this_thread::sleep_for(typing.after);
        terminal.type(early);
      }
      gate.open();  // its first moments are over
      while (!isBlockedInPoll(asker)) std::this_thread::yield();
      // Once it can be read, the first line typed answers, "no" when something came early.
      terminal.type(early.empty() ? question.yes : question.no);
      asking.join();
      const std::string shown = out.str();
      if (early.empty()) {
        EXPECT_EQ(answer, "yes");
        EXPECT_EQ(count(shown, kEarlyInputIgnored), 0u);
        EXPECT_EQ(count(shown, question.prompt), 1u);
        continue;
      }
      EXPECT_EQ(answer, "no") << "what came early answered";
      // One line says it, on a line of its own, and the question is asked again.
      const std::string said = question.prompt + (typing.lineEnded ? "" : "\n") + kEarlyInputIgnored + "\n" + question.prompt;
      EXPECT_EQ(count(shown, said), 1u) << shown;
      EXPECT_EQ(count(shown, kEarlyInputIgnored), 1u);
    }
  }
}

// Answers piped in are no typing: none is dropped, and the question does not wait.
TEST(PromptArming, APipeOfAnswersKeepsEveryLine) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  ASSERT_EQ(::write(writeEnd.get(), "c\n", 2), 2);
  struct Counting final : Sleeper {
    int waits = 0;
    bool sleepFor(std::chrono::milliseconds, std::stop_token) override { return ++waits, true; }
  } sleeper;
  FileDescriptorLineInput input(readEnd.get(), kAnswerArming, sleeper);
  std::ostringstream out;
  EXPECT_EQ(answerGuardTrip(false, Ansi{false}, input, out, {}), GuardTripAnswer::continueWithRaisedBudget);
  EXPECT_EQ(count(out.str(), kEarlyInputIgnored), 0u);
  EXPECT_EQ(sleeper.waits, 0);
}

// A run stopped while its question is in its first moments ends the question at once.
TEST(PromptArming, AStopInTheFirstMomentsEndsTheQuestion) {
  Terminal terminal;
  ASSERT_TRUE(terminal.device.valid());
  Gate gate;
  FileDescriptorLineInput input(terminal.device.get(), kAnswerArming, gate);
  std::stop_source stop;
  std::ostringstream out;
  GuardTripAnswer answer = GuardTripAnswer::continueWithRaisedBudget;
  std::jthread asking([&] { answer = answerGuardTrip(false, Ansi{false}, input, out, stop.get_token()); });
  gate.waitEntered();
  terminal.type("c\n");
  stop.request_stop();
  asking.join();
  EXPECT_EQ(answer, GuardTripAnswer::stop);
}

}  // namespace
}  // namespace prompt_arming_test
}  // namespace velta
