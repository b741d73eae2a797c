/*
 * Pins the exact text that CLIRenderer writes for agent events. Small builders make the events,
 * rendered() plays a list of them through one new renderer on a stopped clock, and the tests
 * compare the result with literals or fixture files. The order within a list matters, because the
 * renderer remembers whether a line is open and which output lines still wait for their end. One
 * parameterised suite is filled twice, first with general layout rules and then with very long
 * output lines. The remaining tests cover totals, control characters, chunks of several lines and
 * the choice of a first line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_renderer.h"
#include "support/test_support.h"

namespace velta {
namespace renderer_test {
namespace {

using namespace velta::testing;
using E = AgentEvent;

// A steady clock that moves only when told.
class StoppedClock final : public Clock {
 public:
  // Tests move this field directly. Both readings come from it, so the wall time and the steady
  // time advance together and durations are repeatable.
  std::chrono::steady_clock::time_point at{};
  Date now() const override { return Date(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch())); }
  std::chrono::steady_clock::time_point steadyNow() const override { return at; }
};

// The file is compared byte for byte with the output, so a changed space or final newline in a
// fixture fails the test. The build must define VELTA_FIXTURES_DIR.
std::string fixture(const std::string& name) {
  return readFile(std::filesystem::path(VELTA_FIXTURES_DIR) / "cli" / name);
}

// Turns each raw escape byte into a backslash and an e, so coloured output can be kept as readable
// text. The search resumes at the replaced spot, which no longer holds an escape byte, so the loop
// ends. The result cannot tell a real escape byte from one the renderer had already spelled out;
// tests that care about the difference must look at the raw output.
std::string showEscapes(std::string text) {
  for (size_t at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at)) text.replace(at, 1, "\\e");
  return text;
}

// Shared by the events here, even those of steps 1 and 2 in wholeRun, so the index is what tells
// steps apart.
const Uuid kStep;

// A token count left out stays absent, which is different from a reported zero.
AgentStep step(int64_t index, std::optional<int64_t> in = std::nullopt, std::optional<int64_t> out = std::nullopt) {
  AgentStep s;
  s.id = kStep;
  s.index = index;
  s.inputTokens = in;
  s.outputTokens = out;
  return s;
}

// Leaving out the result makes a call that has not finished. The id is the same call_1 that
// result() and output() use by default, which ties output chunks to the call that ends them.
AgentToolInvocation invocation(std::string name, std::string arguments, std::optional<ToolResult> result = {}) {
  AgentToolInvocation i;
  i.call = ToolCall{"call_1", std::move(name), std::move(arguments), std::nullopt};
  i.result = std::move(result);
  return i;
}

ToolResult result(std::string content, bool isError = false) { return ToolResult{"call_1", std::move(content), isError}; }

// The note goes on the last item alone. The check for an empty plan is needed because back() on an
// empty vector is undefined.
TaskPlan plan(std::vector<std::pair<std::string, PlanItemStatus>> items, std::optional<std::string> lastNote = {}) {
  TaskPlan p;
  for (auto& [title, status] : items) p.items.push_back(PlanItem{Uuid(), title, status, std::nullopt});
  if (!p.items.empty()) p.items.back().note = lastNote;
  return p;
}

E ev(E::Payload payload) { return E{std::move(payload)}; }

// Nothing is flushed or closed after the last event, so a line left open shows up as a missing
// final newline, as in the expected "ab" of the joined deltas.
std::string rendered(const std::vector<E>& events, Ansi ansi = Ansi{false}) {
  std::ostringstream out;
  StoppedClock clock;
  CLIRenderer renderer(ansi, out, clock);
  for (const E& event : events) renderer.render(event);
  return out.str();
}

// A run with every kind of event: two steps, tool calls that succeed and fail, output of each
// kind, a plan, a compaction, a guard trip, and the completed outcome.
std::vector<E> wholeRun() {
  // The arguments arrive in two pieces to exercise joining, and the second step reports no output
  // tokens. The totals are therefore 850 + 1100 = 1950 in and 120 out. A change to this list means
  // updating both the plain and the colour fixture.
  return {
      ev(E::StatusChanged{AgentRunStatus::preparing}),
      ev(E::StatusChanged{AgentRunStatus::running}),
      ev(E::StepStarted{step(1)}),
      ev(E::ThinkingDelta{kStep, "Plan first."}),
      ev(E::TextDelta{kStep, "I'll draft a plan, "}),
      ev(E::TextDelta{kStep, "then run it."}),
      ev(E::ToolCallStreaming{kStep, 0, "call_1", "bash"}),
      ev(E::ToolCallArgumentsDelta{kStep, 0, R"({"command":)"}),
      ev(E::ToolCallArgumentsDelta{kStep, 0, R"("ls"})"}),
      ev(E::StatusChanged{AgentRunStatus::executingTools}),
      ev(E::ToolCallStarted{kStep, invocation("bash", R"({"command":"ls"})")}),
      ev(E::ToolOutput{kStep, "call_1", ToolOutputChunk::ofStdout("demo")}),
      ev(E::ToolOutput{kStep, "call_1", ToolOutputChunk::ofStderr("ls: warning")}),
      ev(E::ToolOutput{kStep, "call_1", ToolOutputChunk::ofNote("exit 0")}),
      ev(E::ToolCallFinished{kStep, invocation("bash", R"({"command":"ls"})", result("\n\nexit code 0\ndemo"))}),
      ev(E::ToolCallStarted{kStep, invocation("read_file", R"({"path":"x"})")}),
      ev(E::ToolCallFinished{kStep, invocation("read_file", R"({"path":"x"})", result("No such file: x\nmore", true))}),
      ev(E::PlanUpdated{plan({{"Run the demo command", PlanItemStatus::done},
                              {"Verify the demo folder", PlanItemStatus::active}},
                             "demo/ present")}),
      ev(E::StepCompleted{step(1, 850, 120)}),
      ev(E::StatusChanged{AgentRunStatus::compacting}),
      ev(E::CompactionPerformed{CompactionRecord{Uuid(), now(), 9000, 2100, 3, 4, "summary"}}),
      ev(E::StepStarted{step(2)}),
      ev(E::TextDelta{kStep, "Checking again."}),
      ev(E::GuardTripped{LoopGuardTrip{LoopGuardTripReason::repetition, "The same call failed 3 times.", 2}}),
      ev(E::StatusChanged{AgentRunStatus::awaitingUser}),
      ev(E::StepCompleted{step(2, 1100, std::nullopt)}),
      ev(E::StatusChanged{AgentRunStatus::finished}),
      ev(E::RunFinished{AgentRunOutcome::completed("\n  Done.\n\nThe `demo` folder exists.  \n")}),
  };
}

TEST(Renderer, WholeRunPlain) {
  std::ostringstream out;
  StoppedClock clock;
  CLIRenderer renderer(Ansi{false}, out, clock);
  for (const E& event : wholeRun()) renderer.render(event);
  // The clock has to move after the renderer is built and before the summary is printed, so that
  // the duration is a known value other than zero. 2349 ms is not a whole tenth of a second, so
  // the fixture also holds the rounding.
  clock.at += std::chrono::milliseconds(2349);
  renderer.printSummary("/tmp/ws");
  EXPECT_EQ(out.str(), fixture("render_run_plain.txt"));
}

// Compares the same events with colour on. The summary is not printed here, so its colours are not
// covered.
TEST(Renderer, WholeRunColour) {
  EXPECT_EQ(showEscapes(rendered(wholeRun(), Ansi{true})), fixture("render_run_colour.txt"));
}

TEST(Renderer, CountsStepsAndTokens) {
  std::ostringstream out;
  StoppedClock clock;
  CLIRenderer renderer(Ansi{false}, out, clock);
  // The indexes run backwards on purpose. A count of events or the latest index would both give 2,
  // while the expected 3 is the highest index seen. A missing input count adds nothing, so the
  // totals are 10 in and 5 + 7 = 12 out.
  for (const E& event : {ev(E::StepCompleted{step(3, 10, 5)}), ev(E::StepCompleted{step(2, std::nullopt, 7)})}) {
    renderer.render(event);
  }
  EXPECT_EQ(renderer.stepsCompleted(), 3);
  EXPECT_EQ(renderer.totalInputTokens(), 10);
  EXPECT_EQ(renderer.totalOutputTokens(), 12);
  // With no line open, a completed step prints nothing; it only updates the totals.
  EXPECT_EQ(out.str(), "");
}

// The name becomes part of the test's name, so it must be unique within its list and made of
// letters, digits and underscores.
struct RenderCase {
  const char* name;
  std::vector<E> events;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in place of a dump
// of its bytes.
void PrintTo(const RenderCase& row, std::ostream* os) { *os << row.name; }

class RenderRules : public ::testing::TestWithParam<RenderCase> {};

// The whole string is compared, so stray blank lines and a missing last newline count as failures.
TEST_P(RenderRules, PrintsExactly) { EXPECT_EQ(rendered(GetParam().events), GetParam().expected); }

// Sits exactly on the length limit for shown arguments, so one more character must trigger the
// cut.
const std::string k200(200, 'a');
const std::string kRule = "────────────────────────────────────────";

// A line break is held back until something needs its own line: "a" then "b" gives "ab", but a
// tool announcement after "a" first ends the line. The limits are tested at one character over:
// 201 for arguments, 121 for a result and 161 for an error. The added é is two bytes yet one
// character, and it is dropped whole. For a command that was cancelled or timed out, the bracketed
// reason is shown in place of the first output line.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderRules,
    ::testing::Values(
        RenderCase{"text_then_step_completed_then_step_started",
                   {ev(E::TextDelta{kStep, "hi"}), ev(E::StepCompleted{step(1)}), ev(E::StepStarted{step(2)})},
                   "hi\n\n── Step 2 " + kRule + "\n"},
        RenderCase{"deltas_join_and_status_keeps_the_line_open",
                   {ev(E::TextDelta{kStep, "a"}), ev(E::StatusChanged{AgentRunStatus::running}),
                    ev(E::TextDelta{kStep, "b"})},
                   "ab"},
        RenderCase{"tool_announcement_ends_the_line",
                   {ev(E::TextDelta{kStep, "a"}), ev(E::ToolCallStreaming{kStep, 0, "c", "bash"}),
                    ev(E::ToolCallArgumentsDelta{kStep, 0, "{}"})},
                   "a\n  ⚙ bash {}"},
        RenderCase{"compacting_status_ends_the_line",
                   {ev(E::TextDelta{kStep, "a"}), ev(E::StatusChanged{AgentRunStatus::compacting})},
                   "a\n  ⟳ compacting context…\n"},
        RenderCase{"unfinished_call_prints_only_the_line_break",
                   {ev(E::TextDelta{kStep, "a"}), ev(E::ToolCallFinished{kStep, invocation("bash", "{}")})},
                   "a\n"},
        RenderCase{"arguments_of_200_characters_whole",
                   {ev(E::ToolCallStarted{kStep, invocation("bash", k200)})},
                   "  ▶ bash " + k200 + "\n"},
        RenderCase{"arguments_of_201_characters_cut",
                   {ev(E::ToolCallStarted{kStep, invocation("bash", k200 + "é")})},
                   "  ▶ bash " + k200 + "…\n"},
        RenderCase{"result_cut_to_120_characters",
                   {ev(E::ToolCallFinished{kStep, invocation("x", "{}", result(std::string(121, 'r')))})},
                   "  ✔ x " + std::string(120, 'r') + "…\n"},
        RenderCase{"error_cut_to_160_characters",
                   {ev(E::ToolCallFinished{kStep, invocation("x", "{}", result(std::string(161, 'e'), true))})},
                   "  ✘ x failed: " + std::string(160, 'e') + "…\n"},
        // A command that did not end by itself says why, not its first output line.
        RenderCase{"cancelled_command_says_so",
                   {ev(E::ToolCallFinished{
                       kStep, invocation("bash", "{}", result("stubborn\n[cancelled by the user]\n[exit code: none]", true))})},
                   "  ✘ bash cancelled by the user\n"},
        RenderCase{"timed_out_command_says_so",
                   {ev(E::ToolCallFinished{
                       kStep, invocation("bash", "{}",
                                         result("tick\n[timed out after 5s — bash was killed]\n[exit code: none]", true))})},
                   "  ✘ bash failed: timed out after 5s — bash was killed\n"},
        // A turn asked again: the retry is told, with what ended the attempt, before the whole
        // reply follows.
        RenderCase{"retried_turn_is_told",
                   {ev(E::TextDelta{kStep, "Partial"}),
                    ev(E::StatusChanged{AgentRunStatus::retrying, "Network error: connection reset"}),
                    ev(E::TextDelta{kStep, "Partial and whole"})},
                   "Partial\n  ⟳ retrying the turn: Network error: connection reset\nPartial and whole"},
        RenderCase{"retry_after_a_rate_limit_says_so",
                   {ev(E::StatusChanged{AgentRunStatus::retrying, "Anthropic rate limited — retry in 3s."})},
                   "  ⟳ retrying the turn: Anthropic rate limited — retry in 3s.\n"},
        RenderCase{"retry_reason_shows_its_first_line_escaped",
                   {ev(E::StatusChanged{AgentRunStatus::retrying, "\nOpenAI server error (503): \x1b[2Jdown\nmore"})},
                   "  ⟳ retrying the turn: OpenAI server error (503): \\e[2Jdown\n"},
        RenderCase{"retry_without_a_reason", {ev(E::StatusChanged{AgentRunStatus::retrying})}, "  ⟳ retrying the turn\n"},
        RenderCase{"empty_success_shows_a_blank",
                   {ev(E::ToolCallFinished{kStep, invocation("x", "{}", result(""))})},
                   "  ✔ x \n"},
        RenderCase{"empty_error_shows_nothing_after_failed",
                   {ev(E::ToolCallFinished{kStep, invocation("x", "{}", result("", true))})},
                   "  ✘ x failed: \n"},
        RenderCase{"empty_plan", {ev(E::PlanUpdated{plan({})})}, "  Plan (0/0 done):\n    (empty plan)\n"},
        RenderCase{"blank_final_answer",
                   {ev(E::RunFinished{AgentRunOutcome::completed(" \n\t\n")})},
                   "\n✔ Task complete\n"},
        RenderCase{"failed", {ev(E::RunFinished{AgentRunOutcome::failed("Model refused.")})},
                   "\n✘ Task failed — Model refused.\n"},
        RenderCase{"stopped", {ev(E::RunFinished{AgentRunOutcome::stoppedByUser("Budget reached.")})},
                   "\n■ Task stopped — Budget reached.\n"},
        RenderCase{"cancelled", {ev(E::RunFinished{AgentRunOutcome::cancelled()})}, "\n■ Task cancelled\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside text cannot move the cursor, erase a line or recolour the screen.
TEST(Renderer, ShowsControlCharactersOfOutsideTextEscaped) {
  // Carriage return, the erase-line sequence and backspace could each hide the "ok" before them on
  // a real terminal.
  const std::string sneaky = "ok\r\x1b[2K\bdone";
  // Feeds the text through the event kinds that carry words from a model or a tool. Colour must be
  // off, since the renderer's own colour codes would otherwise trip the search for raw escape
  // bytes. An event kind that gains outside text belongs in this list.
  std::string out = rendered({
      ev(E::TextDelta{kStep, "line one\n" + sneaky}),
      ev(E::ThinkingDelta{kStep, sneaky}),
      ev(E::ToolCallStreaming{kStep, 0, "c", "ba\x1b[8msh"}),
      ev(E::ToolCallArgumentsDelta{kStep, 0, sneaky}),
      ev(E::ToolCallStarted{kStep, invocation("bash", sneaky)}),
      ev(E::ToolOutput{kStep, "c", ToolOutputChunk::ofStdout(sneaky)}),
      ev(E::ToolOutput{kStep, "c", ToolOutputChunk::ofStderr(sneaky)}),
      ev(E::ToolOutput{kStep, "c", ToolOutputChunk::ofNote(sneaky)}),
      ev(E::ToolCallFinished{kStep, invocation("bash", "{}", result(sneaky))}),
      ev(E::ToolCallFinished{kStep, invocation("bash", "{}", result(sneaky, true))}),
      ev(E::PlanUpdated{plan({{sneaky, PlanItemStatus::pending}})}),
      ev(E::RunFinished{AgentRunOutcome::completed(sneaky)}),
      ev(E::RunFinished{AgentRunOutcome::failed(sneaky)}),
  });
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find('\b'), std::string::npos);
  // The newline in the model's text stays a real line break, while the other control characters
  // are spelled out.
  EXPECT_NE(out.find("line one\nok\\r\\e[2K\\bdone"), std::string::npos) << out;
  EXPECT_NE(out.find("  │ ok\\r\\e[2K\\bdone\n"), std::string::npos);
  // Tool names come from the model too, so they are escaped like any other text.
  EXPECT_NE(out.find("  ⚙ ba\\e[8msh "), std::string::npos);
}

using Kind = ToolOutputChunk::Kind;

// Setting continues to true says that the chunk's last line has not ended; the next chunk of the
// same call and the same stream carries on with it.
E output(std::string text, bool continues = false, Kind kind = Kind::stdout_, std::string callID = "call_1") {
  return ev(E::ToolOutput{kStep, std::move(callID), ToolOutputChunk{kind, std::move(text), continues}});
}

// A chunk of many lines shows exactly as its lines did, one chunk each.
TEST(RendererOutput, AChunkOfLinesShowsAsItsLinesOneByOne) {
  const std::string sneaky = "two\x1b[2J\r";
  std::vector<E> batched{output("one\n\n" + sneaky), output("e1\ne2", false, Kind::stderr_),
                         output("note", false, Kind::note)};
  // Must list the same lines as the batched form, including the empty one between "one" and the
  // sneaky text, which becomes a chunk of its own.
  std::vector<E> single{output("one"), output(""), output(sneaky), output("e1", false, Kind::stderr_),
                        output("e2", false, Kind::stderr_), output("note", false, Kind::note)};
  for (Ansi ansi : {Ansi{false}, Ansi{true}}) {
    SCOPED_TRACE(ansi.enabled ? "colour" : "plain");
    EXPECT_EQ(rendered(batched, ansi), rendered(single, ansi));
  }
  // Comparing the two forms alone would pass if both were wrong in the same way, so the literal
  // text is checked as well.
  EXPECT_EQ(rendered(batched), "  │ one\n  │ \n  │ two\\e[2J\\r\n  │ e1\n  │ e2\n  · note\n");
  // Each line opens and resets its own colour before the newline, so the colour does not run
  // across the line break.
  EXPECT_EQ(showEscapes(rendered({output("e1\ne2", false, Kind::stderr_)}, Ansi{true})),
            "\\e[31m  │ e1\\e[0m\n\\e[31m  │ e2\\e[0m\n");
}

// This length follows the renderer's constant, but the left-over counts in the table below are
// written out for 8192 bytes and must be worked out again if it changes. For example, 9000 x and 3
// y leave 9003 - 8192 = 811. With an e whose combining accent arrives in the next piece, followed
// by z, the pair counts once: 808 + 1 + 1 = 810.
const std::string kScreenful(OutputScreen::kLineBytes, 'x');

// The euro sign takes three bytes in UTF-8, so the byte limit falls inside a character. Of 3000
// signs, 8192 / 3 allows 2730 whole ones (8190 bytes), and 270 are reported as left out.
std::string euros(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "€";
  return text;
}

// Lines longer than a screenful are cut on screen with the count of what was left out; a line
// that comes in pieces is shown once, when its end has come.
INSTANTIATE_TEST_SUITE_P(
    LongLines, RenderRules,
    ::testing::Values(
        RenderCase{"a_screenful_is_whole", {output(kScreenful)}, "  │ " + kScreenful + "\n"},
        RenderCase{"one_more_byte_is_cut", {output(kScreenful + "y")},
                   "  │ " + kScreenful + "… (1 more characters)\n"},
        RenderCase{"cut_between_characters", {output(euros(3000))},
                   "  │ " + euros(2730) + "… (270 more characters)\n"},
        RenderCase{"short_pieces_join", {output("ab", true), output("cd", true), output("ef\nnext")},
                   "  │ abcdef\n  │ next\n"},
        RenderCase{"pieces_make_one_cut_line",
                   {output("head\n" + std::string(9000, 'x'), true), output("yyy\nnext")},
                   "  │ head\n  │ " + kScreenful + "… (811 more characters)\n  │ next\n"},
        RenderCase{"a_character_across_pieces_counts_once",
                   {output(std::string(9000, 'x') + "e", true), output("\xCC\x81z")},
                   "  │ " + kScreenful + "… (810 more characters)\n"},
        RenderCase{"other_calls_and_streams_go_on_while_a_line_is_open",
                   {output(std::string(9000, 'x'), true), output("b", false, Kind::stdout_, "call_2"),
                    output("e", false, Kind::stderr_), output("z")},
                   "  │ b\n  │ e\n  │ " + kScreenful + "… (809 more characters)\n"},
        RenderCase{"an_open_line_shows_when_its_call_ends",
                   {output(std::string(9000, 'x'), true),
                    ev(E::ToolCallFinished{kStep, invocation("bash", "{}", result("ok"))})},
                   "  │ " + kScreenful + "… (808 more characters)\n  ✔ bash ok\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RendererOutput, AFiftyMegabyteLineIsOneCutScreenLine) {
  std::ostringstream out;
  StoppedClock clock;
  CLIRenderer renderer(Ansi{false}, out, clock);
  // The total must be a multiple of the piece size, or the expected count would not match what was
  // sent.
  constexpr size_t kPiece = 200000, kTotal = 50'000'000;
  E piece = output(std::string(kPiece, 'a'), true);
  // Starts at one piece already counted, so it sends 249 open pieces. The call after the loop
  // sends the 250th without the continues flag, which ends the line and lets it be shown.
  for (size_t sent = kPiece; sent < kTotal; sent += kPiece) renderer.render(piece);
  renderer.render(output(std::string(kPiece, 'a')));
  // The count is 50,000,000 - 8192 = 49,991,808. Equality with the whole output also proves that
  // no piece was printed on its own.
  EXPECT_EQ(out.str(), "  │ " + std::string(OutputScreen::kLineBytes, 'a') + "… (" +
                           std::to_string(kTotal - OutputScreen::kLineBytes) + " more characters)\n");
}

TEST(Renderer, FirstLineSkipsEmptyLines) {
  EXPECT_EQ(CLIRenderer::firstLine("\n\nsecond\nthird"), "second");
  // With nothing but newlines there is no line to pick, and the text comes back unchanged rather
  // than empty.
  EXPECT_EQ(CLIRenderer::firstLine("\n\n"), "\n\n");
  EXPECT_EQ(CLIRenderer::firstLine(""), "");
}

}  // namespace
}  // namespace renderer_test
}  // namespace velta
