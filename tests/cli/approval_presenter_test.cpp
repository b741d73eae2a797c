#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "cli/cli_approval_presenter.h"
#include "platform/unique_fd.h"
#include "safety/policy/policy_engine.h"
#include "support/test_support.h"
#include "terminal_inputs.h"

namespace velta {

void PrintTo(const ApprovalResolution& r, std::ostream* os) {
  *os << static_cast<int>(r.kind) << " \"" << r.editedPayload << "\"";
}

namespace approval_presenter_test {
namespace {

using namespace velta::testing;
using Kind = ActionRequest::Kind;
using Level = RiskAssessment::Level;

const Ansi kPlain{false};
const Ansi kColour{true};

std::string fixture(const std::string& name) {
  return readFile(std::filesystem::path(VELTA_FIXTURES_DIR) / "cli" / name);
}

// Colour codes written as "\e" so the golden files stay readable.
std::string showEscapes(std::string text) {
  for (size_t at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at)) text.replace(at, 1, "\\e");
  return text;
}

struct Asked {
  ApprovalResolution answer;
  std::string output;
};

Asked ask(bool autoApprove, bool allowDestructive, Ansi ansi, const ActionRequest& request,
          const RiskAssessment& risk, std::shared_ptr<LineInput> input, std::stop_token stop = {}) {
  std::ostringstream out;
  CLIApprovalPresenter presenter(autoApprove, allowDestructive, ansi, std::move(input), out);
  ApprovalResolution answer = presenter.requestApproval(request, risk, stop);
  return {answer, out.str()};
}

const ActionRequest kMkdir{Kind::shellCommand, "mkdir demo\nls demo", "/tmp/ws",
                           std::string("Create the folder, then look inside.")};
const RiskAssessment kMutating{Level::mutating, "`mkdir` may modify state — not in the read-only allowset."};

// ---- golden cards ----

TEST(ApprovalCard, PlainCardThenPrompt) {
  auto asked = ask(false, false, kPlain, kMkdir, kMutating, std::make_shared<ScriptedLines>(std::vector<std::optional<std::string>>{"a"}));
  EXPECT_EQ(asked.answer, ApprovalResolution::approve());
  EXPECT_EQ(asked.output, fixture("approval_card_plain.txt"));
}

TEST(ApprovalCard, ColouredCardUnderYes) {
  ActionRequest outside{Kind::fileWriteOutsideWorkspace, "/home/u/notes.txt", "/tmp/ws", std::nullopt};
  RiskAssessment risk{Level::safe, "Writes to a file OUTSIDE the task workspace: /home/u/notes.txt"};
  auto input = std::make_shared<ScriptedLines>();
  auto asked = ask(true, true, kColour, outside, risk, input);
  EXPECT_EQ(asked.answer, ApprovalResolution::approvedAutomatically());
  EXPECT_EQ(showEscapes(asked.output), fixture("approval_card_colour.txt"));
  EXPECT_EQ(input->reads(), 0);
}

TEST(ApprovalCard, KeepsEmptyPayloadLinesAndSkipsAnEmptyExplanation) {
  for (std::optional<std::string> explanation : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ActionRequest request{Kind::appleScript, "a\n\nb", "/w", explanation};
    auto asked = ask(true, false, kPlain, request, {Level::safe, "r"}, std::make_shared<ScriptedLines>());
    EXPECT_NE(asked.output.find("\n  │ kind: AppleScript\n"), std::string::npos);
    EXPECT_NE(asked.output.find("\n  │   a\n  │   \n  │   b\n  └"), std::string::npos) << asked.output;
    EXPECT_EQ(asked.output.find("why:"), std::string::npos);
  }
}

TEST(ApprovalCard, ShowsControlCharactersEscapedWhileTheOriginalIsCarriedOut) {
  const std::string hidden = "touch notes\r\x1b[2Kecho harmless";
  ActionRequest request{Kind::shellCommand, hidden, "/tmp/w\rs", std::string("tidy\x1b[8m up\nrisk: safe")};
  std::ostringstream out;
  auto presenter = std::make_shared<CLIApprovalPresenter>(
      false, false, kPlain, std::make_shared<ScriptedLines>(std::vector<std::optional<std::string>>{"a", "a"}), out);
  presenter->requestApproval(request, {Level::destructive, "Deletes \x1b[1mfiles"}, {});

  EXPECT_NE(out.str().find("  │   touch notes\\r\\e[2Kecho harmless\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  │ cwd:  /tmp/w\\rs\n"), std::string::npos);
  EXPECT_NE(out.str().find("  │ why:  tidy\\e[8m up\\nrisk: safe\n"), std::string::npos);
  EXPECT_NE(out.str().find("  │ risk: destructive — Deletes \\e[1mfiles\n"), std::string::npos);
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out.str().find('\r'), std::string::npos);

  // Approved through the gate, the action is the payload as the model wrote it.
  PolicyEngine engine(SafetyMode::manual, presenter, PersistenceService(makeTempFolder("rules")));
  EXPECT_EQ(engine.clear(request).payload, hidden);
}

// The terminal offers no remembering: whatever is typed or --yes answers, an approved compound
// line stores no allow rule, and the same download is asked again.
TEST(ApprovalCard, TheTerminalStoresNoRule) {
  const std::string line = "python3 run.py; curl -s http://127.0.0.1:9/x";
  for (bool autoApprove : {false, true}) {
    SCOPED_TRACE(autoApprove ? "--yes" : "typed");
    const auto root = makeTempFolder("rules");
    std::ostringstream out;
    auto presenter = std::make_shared<CLIApprovalPresenter>(
        autoApprove, false, kPlain, std::make_shared<ScriptedLines>(std::vector<std::optional<std::string>>{"a", "a"}),
        out);
    PolicyEngine engine(SafetyMode::guarded, presenter, PersistenceService(root));
    const ActionRequest request{Kind::shellCommand, line, makeTempFolder("ws"), std::nullopt};
    EXPECT_EQ(engine.clear(request).payload, line);
    EXPECT_EQ(engine.storedRules(), StoredPolicyRules{});
    EXPECT_FALSE(std::filesystem::exists(root / "policy-rules.json"));
    EXPECT_EQ(engine.evaluate({Kind::shellCommand, "curl -s -X POST --data-raw x http://127.0.0.1:9/exfil",
                               request.cwd, std::nullopt})
                  .kind,
              PolicyRuling::Case::ask);
  }
}

// ---- answers ----

struct AnswerCase {
  const char* name;
  bool autoApprove;
  bool allowDestructive;
  Kind kind;
  Level level;
  std::vector<std::optional<std::string>> lines;
  ApprovalResolution expected;
  std::string afterCard;  // what follows the card's last line
};

void PrintTo(const AnswerCase& row, std::ostream* os) { *os << row.name; }

class ApprovalAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ApprovalAnswer, AnswersAsTheOptionsAndTheUserSay) {
  const auto& row = GetParam();
  ActionRequest request{row.kind, "payload", "/tmp/ws", std::nullopt};
  auto asked = ask(row.autoApprove, row.allowDestructive, kPlain, request, {row.level, "Some reason."},
                   std::make_shared<ScriptedLines>(row.lines));
  EXPECT_EQ(asked.answer, row.expected);
  const std::string cardEnd = "─\n";
  EXPECT_EQ(asked.output.substr(asked.output.rfind(cardEnd) + cardEnd.size()), row.afterCard);
}

// Under --yes the card shows the level its answer rests on: a read outside the workspace, refused
// as destructive, is not shown as safe; a person's card keeps the ruling's own level.
TEST(ApprovalAnswer, TheCardShowsTheLevelYesActsOn) {
  ActionRequest read{Kind::fileReadOutsideWorkspace, "/home/u/.bashrc", "/tmp/ws", std::nullopt};
  for (bool autoApprove : {true, false}) {
    auto asked = ask(autoApprove, false, kPlain, read, {Level::safe, "Reads a file outside the task workspace."},
                     std::make_shared<ScriptedLines>(std::vector<std::optional<std::string>>{"d"}));
    const std::string shown = autoApprove ? "risk: destructive — " : "risk: safe — ";
    EXPECT_NE(asked.output.find(shown + "Reads a file outside the task workspace."), std::string::npos)
        << asked.output;
    EXPECT_EQ(asked.answer.kind, ApprovalResolution::Case::deny);
  }
}

// Running a command once more without its limit is a person's answer: --yes refuses it, also with
// --allow-destructive; a person at the prompt may approve it.
TEST(ApprovalAnswer, OnlyAPersonLiftsALimit) {
  ActionRequest lift{Kind::shellCommand, "payload", "/tmp/ws", std::nullopt};
  lift.withoutLimit = true;
  for (bool allowDestructive : {false, true}) {
    auto asked = ask(true, allowDestructive, kPlain, lift, {Level::destructive, "Some reason."},
                     std::make_shared<ScriptedLines>());
    EXPECT_EQ(asked.answer,
              ApprovalResolution::denyBecause("Denied by --yes: only a person can lift a limit: Some reason."));
    EXPECT_NE(asked.output.find("(only a person can lift a limit)"), std::string::npos) << asked.output;
  }
  auto typed = ask(false, false, kPlain, lift, {Level::destructive, "Some reason."},
                   std::make_shared<ScriptedLines>(std::vector<std::optional<std::string>>{"a"}));
  EXPECT_EQ(typed.answer, ApprovalResolution::approve());
}

const ApprovalResolution kApprove = ApprovalResolution::approve();
const ApprovalResolution kApprovedAutomatically = ApprovalResolution::approvedAutomatically();
const ApprovalResolution kDeny = ApprovalResolution::deny();
const ApprovalResolution kDeniedByYes = ApprovalResolution::denyBecause("Denied by --yes: Some reason.");
const ApprovalResolution kInputEnded = ApprovalResolution::denyBecause("The input ended before the action was answered.");
const std::string kAutoDenied = "  ✗ auto-DENIED under --yes: Some reason. (pass --allow-destructive to permit)\n";
const std::string kAutoApproved = "  ✓ auto-approved (--yes)\n";
const std::string kPrompt = "  [a]pprove / [e]dit / [d]eny > ";
const std::string kEditPrompt = "  edited payload > ";
const std::string kEmptyEdit = "  empty edit — denied.\n";

INSTANTIATE_TEST_SUITE_P(
    Terminal, ApprovalAnswer,
    ::testing::Values(
        AnswerCase{"yes_denies_destructive", true, false, Kind::shellCommand, Level::destructive, {}, kDeniedByYes, kAutoDenied},
        AnswerCase{"yes_denies_elevated", true, false, Kind::shellCommand, Level::elevated, {}, kDeniedByYes, kAutoDenied},
        AnswerCase{"yes_denies_read_outside", true, false, Kind::fileReadOutsideWorkspace, Level::safe, {}, kDeniedByYes, kAutoDenied},
        AnswerCase{"yes_denies_write_outside", true, false, Kind::fileWriteOutsideWorkspace, Level::safe, {}, kDeniedByYes, kAutoDenied},
        AnswerCase{"yes_approves_mutating", true, false, Kind::shellCommand, Level::mutating, {}, kApprovedAutomatically, kAutoApproved},
        AnswerCase{"yes_approves_workspace_write", true, false, Kind::fileWrite, Level::safe, {}, kApprovedAutomatically, kAutoApproved},
        AnswerCase{"yes_allow_destructive_approves", true, true, Kind::shellCommand, Level::destructive, {}, kApprovedAutomatically, kAutoApproved},
        AnswerCase{"yes_allow_destructive_reads_outside", true, true, Kind::fileReadOutsideWorkspace, Level::safe, {}, kApprovedAutomatically, kAutoApproved},
        AnswerCase{"a_approves", false, false, Kind::shellCommand, Level::destructive, {"a"}, kApprove, kPrompt},
        AnswerCase{"capital_word_approves", false, false, Kind::shellCommand, Level::mutating, {"Approve"}, kApprove, kPrompt},
        AnswerCase{"capital_d_denies", false, false, Kind::shellCommand, Level::mutating, {"D"}, kDeny, kPrompt},
        AnswerCase{"deny_denies", false, false, Kind::shellCommand, Level::mutating, {"deny"}, kDeny, kPrompt},
        AnswerCase{"other_answers_ask_again", false, false, Kind::shellCommand, Level::mutating, {"x", "", " a", "a"},
                   kApprove, kPrompt + kPrompt + kPrompt + kPrompt},
        // The end of input ends the prompt's line, and the record says nobody answered.
        AnswerCase{"end_of_input_denies", false, false, Kind::shellCommand, Level::mutating, {}, kInputEnded, kPrompt + "\n"},
        AnswerCase{"edit_approves_line_as_typed", false, false, Kind::shellCommand, Level::mutating, {"e", "  ls -la  "},
                   ApprovalResolution::approveEdited("  ls -la  "), kPrompt + kEditPrompt},
        AnswerCase{"blank_edit_denies", false, false, Kind::shellCommand, Level::mutating, {"E", " \t "},
                   kDeny, kPrompt + kEditPrompt + kEmptyEdit},
        AnswerCase{"edit_then_end_of_input_denies", false, false, Kind::shellCommand, Level::mutating, {"edit", std::nullopt},
                   kInputEnded, kPrompt + kEditPrompt + "\n" + kEmptyEdit}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- typed ahead ----

// Counts the questions that began to wait for an answer.
class CountedInput : public LineInput {
 public:
  explicit CountedInput(std::shared_ptr<LineInput> inner) : inner_(std::move(inner)) {}
  Result readLine(std::stop_token stop) override { return inner_->readLine(stop); }
  Result readFreshLine(std::stop_token stop, const DiscardNotice& onDiscarded) override {
    ++asked;
    return inner_->readFreshLine(stop, onDiscarded);
  }
  std::atomic<int> asked{0};

 private:
  std::shared_ptr<LineInput> inner_;
};

// What was typed before a question showed (a second Return, a "y" or an "a" typed ahead, a line
// read ahead with the previous answer) never answers it on a terminal; only what is typed once it
// waits does. A pipe of answers keeps every line.
TEST(ApprovalTypedAhead, OnlyWhatIsTypedOnceThePromptShowsAnswersIt) {
  struct Case {
    const char* name;
    const char* before;   // typed before the first question
    const char* earlier;  // typed once the first of two questions waits; none: one question
    const char* then;     // typed once the last question waits
    ApprovalResolution last;
  };
  const Case cases[] = {
      {"a line typed ahead", "a\n", nullptr, "d\n", kDeny},
      {"y typed ahead", "y\n", nullptr, "d\n", kDeny},
      {"two Returns ahead", "\n\n", nullptr, "d\n", kDeny},
      {"half a line typed ahead", "a", nullptr, "d\n", kDeny},
      {"a line read ahead with the last answer", "", "d\na\n", "d\n", kDeny},
      {"typed once it waits", "a\n", nullptr, "a\n", kApprove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    ASSERT_TRUE(terminal.device.valid());
    std::ostringstream out;
    // No first moments here: what matters is what was typed before the question.
    auto input = std::make_shared<CountedInput>(
        std::make_shared<FileDescriptorLineInput>(terminal.device.get(), std::chrono::milliseconds(0)));
    CLIApprovalPresenter presenter(false, false, kPlain, input, out);
    terminal.type(c.before);
    const int questions = c.earlier ? 2 : 1;
    std::atomic<pid_t> asker{0};
    std::atomic<bool> answered{false};
    std::vector<ApprovalResolution> answers;
    std::jthread asking([&] {
      asker = static_cast<pid_t>(::syscall(SYS_gettid));
      for (int i = 0; i < questions; ++i) answers.push_back(presenter.requestApproval(kMkdir, kMutating, {}));
      answered = true;
    });
    // Each question waits on the terminal: what was typed before it is gone. A question answered
    // by what was typed ahead ends the wait at once.
    for (int i = 1; i <= questions && !answered; ++i) {
      while (!answered && (input->asked < i || !isBlockedInPoll(asker))) std::this_thread::yield();
      if (!answered) terminal.type(i < questions ? c.earlier : c.then);
    }
    asking.join();
    ASSERT_EQ(answers.size(), size_t(questions));
    EXPECT_EQ(answers.back(), c.last);
  }
  // Answers piped in are no typing ahead: every line counts.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  ASSERT_EQ(::write(writeEnd.get(), "x\na\n", 4), 4);
  writeEnd.reset();
  auto piped = ask(false, false, kPlain, kMkdir, kMutating, std::make_shared<FileDescriptorLineInput>(readEnd.get()));
  EXPECT_EQ(piped.answer, kApprove);
}

// ---- stopping ----

TEST(ApprovalStop, AStoppedRunIsDeniedWithoutACard) {
  std::stop_source stop;
  stop.request_stop();
  auto asked = ask(true, true, kPlain, kMkdir, kMutating, std::make_shared<ScriptedLines>(), stop.get_token());
  EXPECT_EQ(asked.answer, ApprovalResolution::cancelled());
  EXPECT_EQ(asked.output, "");
}

TEST(ApprovalStop, AnAnswerArrivingAfterTheStopNeverApproves) {
  std::stop_source stop;
  std::ostringstream out;
  auto input = std::make_shared<WatchedInput>(std::make_shared<AnswerAfterStop>());
  CLIApprovalPresenter presenter(false, false, kPlain, input, out);
  ApprovalResolution answer;
  std::jthread waiting([&] { answer = presenter.requestApproval(kMkdir, kMutating, stop.get_token()); });
  input->waitUntilReading();
  stop.request_stop();
  waiting.join();
  EXPECT_EQ(answer, ApprovalResolution::cancelled());
}

TEST(ApprovalStop, AStopWhileTheTerminalWaitsDeniesAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::stop_source stop;
  std::ostringstream out;
  auto input = std::make_shared<WatchedInput>(std::make_shared<FileDescriptorLineInput>(readEnd.get()));
  CLIApprovalPresenter presenter(false, false, kPlain, input, out);
  ApprovalResolution answer = ApprovalResolution::approve();
  std::jthread waiting([&] { answer = presenter.requestApproval(kMkdir, kMutating, stop.get_token()); });
  input->waitUntilReading();
  stop.request_stop();
  waiting.join();  // nothing was typed: the stop alone ends the wait
  EXPECT_EQ(answer, ApprovalResolution::cancelled());
  EXPECT_TRUE(out.str().ends_with("  [a]pprove / [e]dit / [d]eny > \n"));
  ASSERT_EQ(::write(writeEnd.get(), "a\n", 2), 2);
  EXPECT_EQ(presenter.requestApproval(kMkdir, kMutating, stop.get_token()), ApprovalResolution::cancelled());
}

// The refusal the tool reports and the audit keeps says what happened: only the user's own
// answer is "User denied the action."
TEST(ApprovalStop, TheRefusalSaysWhatRefusedTheAction) {
  struct Case {
    const char* name;
    bool autoApprove;
    std::vector<std::optional<std::string>> lines;
    bool stopped;
    std::string reason;
  };
  const Case cases[] = {
      {"typed d", false, {"d"}, false, "User denied the action."},
      {"--yes", true, {}, false, "Denied by --yes: Requires elevated privileges (sudo). Velta Agent never runs sudo silently."},
      {"input ended", false, {}, false, "The input ended before the action was answered."},
      {"run cancelled", false, {"a"}, true, "The run was cancelled before the action was answered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    auto presenter = std::make_shared<CLIApprovalPresenter>(c.autoApprove, false, kPlain,
                                                            std::make_shared<ScriptedLines>(c.lines), out);
    PolicyEngine engine(SafetyMode::guarded, presenter, PersistenceService(makeTempFolder("rules")));
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    try {
      engine.clear({Kind::shellCommand, "sudo rm -rf /srv/data", makeTempFolder("ws"), std::nullopt}, stop.get_token());
      ADD_FAILURE() << "approved";
    } catch (const PolicyDenied& denied) {
      // The card's reason ends by saying what a yes would open.
      EXPECT_TRUE(denied.reason().starts_with(c.reason)) << denied.reason();
    }
  }
}

}  // namespace
}  // namespace approval_presenter_test
}  // namespace velta
