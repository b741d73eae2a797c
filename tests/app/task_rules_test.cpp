/*
 * Checks the plain functions that turn agent runs, their steps and their tool calls into the
 * words, symbols, colours and limits a task view shows. Many tests are tables: each row holds
 * inputs and the expected output, and a loop compares them and names the failing row. Steps and
 * calls are filled in by hand or converted from stored records with the from functions, so no
 * window is opened and no model is asked. Two tests push very large commands and arguments through
 * the preview functions. Expected wording is spelled out in the rows, so a changed text needs its
 * row changed as well.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "model/provider_id.h"
#include "providers/mock_provider_client.h"
#include "views/task/task_rules.h"
#include "safety/policy/approval_presenting.h"
#include "state/task_rules.h"
#include "tools/not_run_text.h"

namespace velta::testing {
namespace task_rules_test {
namespace {

// Builds one step for the history table. The text is not empty by default, so a row that wants an
// empty answer has to pass one. With a call, the id follows the index: step 2 holds call-2, which
// keeps ids distinct within one run.
AgentStep step(int64_t index, AgentStepStatus status, bool withCall, std::string text = "words") {
  AgentStep result;
  result.index = index;
  result.status = status;
  result.text = std::move(text);
  if (withCall) {
    AgentToolInvocation call;
    call.call.id = "call-" + std::to_string(index);
    call.call.name = "bash";
    result.toolInvocations.push_back(call);
  }
  return result;
}

// The lookup is by whole name and case: "bash" finds the terminal, while "Bash", an empty name and
// the unlisted "fetch" all fall back to the wrench.
TEST(TaskRules, ToolSymbolsMatchExactNamesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"bash", "terminal"},          {"osascript", "applescript"},  {"read_file", "doc.text"},
      {"write_file", "square.and.pencil"}, {"edit_file", "pencil.line"}, {"list_dir", "folder"},
      {"search_files", "text.magnifyingglass"}, {"update_plan", "checklist"},
      {"Bash", "wrench.and.screwdriver"},  {"", "wrench.and.screwdriver"}, {"fetch", "wrench.and.screwdriver"}};
  for (const auto& [name, symbol] : cases) EXPECT_EQ(toolSymbolName(name), symbol) << name;
}

// The reasons are ranked: no model first, then no key, then limited tool use. A row where two of
// them hold shows which one wins.
TEST(TaskRules, DisabledReasonTakesTheFirstThatApplies) {
  AIModel capable = MockProviderClient::model();
  // A copy of the capable model, so both have the same provider and differ in tool support and
  // display name alone.
  AIModel limited = capable;
  limited.capabilities.tools = false;
  limited.displayName = "Plain";
  struct Case {
    const char* name;
    std::optional<AIModel> model;
    bool hasKey;
    std::optional<std::string> reason;
  } cases[] = {
      {"no model", std::nullopt, true, "Choose a model to run agent tasks."},
      {"no key", capable, false, "Add an API key for " + std::string(providerDisplayName(capable.provider)) + " to run."},
      {"no key before limited", limited, false,
       "Add an API key for " + std::string(providerDisplayName(limited.provider)) + " to run."},
      {"limited tool use", limited, true, "Plain has limited tool use — agent runs may be unreliable."},
      {"ready", capable, true, std::nullopt},
  };
  // Comparing optionals covers both sides at once: the "ready" row demands no reason at all, which
  // an empty string would not satisfy.
  for (const auto& c : cases) EXPECT_EQ(inputDisabledReason(c.model, c.hasKey), c.reason) << c.name;
}

// Text made of spaces, tabs and line breaks counts as nothing to run. The last case has good text
// and is still refused, because the flag says a reason is standing in the way.
TEST(TaskRules, CanRunNeedsTextAndNoReason) {
  EXPECT_TRUE(canRunText("do it", false));
  EXPECT_FALSE(canRunText(" \n\t ", false));
  EXPECT_FALSE(canRunText("", false));
  EXPECT_FALSE(canRunText("do it", true));
}

// The last step is left out when three things hold together: the run completed, that step
// completed, and it called no tool. Each row breaks one of them or keeps all three. Two steps
// under a completed run show 1, while the same two under a failed run show 2.
TEST(TaskRules, HistoryDropsTheToolFreeLastStepOnlyForACompletedRun) {
  const std::vector<AgentStep> steps = {step(1, AgentStepStatus::completed, true),
                                        step(2, AgentStepStatus::completed, false)};
  struct Case {
    const char* name;
    std::optional<AgentRunOutcome> outcome;
    std::vector<AgentStep> steps;
    // How many steps remain. The empty-text row expects 0, so the rule looks at the tool calls and
    // not at whether the step said anything; the row without steps guards against looking for a
    // last step in an empty list.
    size_t shown;
  } cases[] = {
      {"completed drops the answer", AgentRunOutcome::completed("done"), steps, 1},
      {"failed keeps its last words", AgentRunOutcome::failed("boom"), steps, 2},
      {"stopped keeps them", AgentRunOutcome::stoppedByUser("enough"), steps, 2},
      {"cancelled keeps them", AgentRunOutcome::cancelled(), steps, 2},
      {"completed, last step called a tool", AgentRunOutcome::completed("done"),
       {step(1, AgentStepStatus::completed, false), step(2, AgentStepStatus::completed, true)}, 2},
      {"completed, empty text still dropped", AgentRunOutcome::completed(""),
       {step(1, AgentStepStatus::completed, false, "")}, 0},
      {"completed, last step failed", AgentRunOutcome::completed("x"), {step(1, AgentStepStatus::failed, false)}, 1},
      {"no steps", AgentRunOutcome::completed("x"), {}, 0},
  };
  for (const auto& c : cases) {
    TaskMessage message;
    message.kind = TaskMessage::Kind::agentRun;
    message.steps = c.steps;
    message.outcome = c.outcome;
    EXPECT_EQ(historySteps(message).size(), c.shown) << c.name;
  }
}

// Converting a double that is NaN, infinite or too large to an integer is undefined behaviour in
// C++, so such a budget must become a dash before any cast. 1e300 is finite and still far outside
// every integer type. A negative time gets the dash too.
TEST(TaskRules, BudgetsNeverCastABadWallClock) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Minutes are cut, not rounded: 119.9 seconds is 1.998 minutes and reads "1 min", while 1800
  // seconds is exactly 30.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{1800, "50 steps · 500K tokens · 30 min"}, {119.9, "50 steps · 500K tokens · 1 min"},
               {nan, "50 steps · 500K tokens · — min"},    {inf, "50 steps · 500K tokens · — min"},
               {-inf, "50 steps · 500K tokens · — min"},   {-5, "50 steps · 500K tokens · — min"},
               {1e300, "50 steps · 500K tokens · — min"}};
  for (const auto& c : cases) {
    // A fresh configuration for each row, with the wall clock alone replaced. The "50 steps" and
    // "500K tokens" in the expected texts are therefore the defaults, and changing a default
    // breaks every row.
    LoopGuardConfiguration configuration;
    configuration.wallClockBudget = c.seconds;
    EXPECT_EQ(budgetsText(configuration), c.text) << c.seconds;
  }
  // Used tokens are written out in full, 1234 and not 1K, unlike the budget above.
  EXPECT_EQ(usedText(3, 1234), "3 steps · 1234 tokens");
}

TEST(TaskRules, OutcomeNotices) {
  // A completed run has no notice, because its answer speaks for it. The other outcomes must yield
  // one, which is why the lines below read through the result directly.
  EXPECT_FALSE(outcomeNotice(AgentRunOutcome::completed("answer")));
  EXPECT_EQ(outcomeNotice(AgentRunOutcome::failed("boom"))->text, "boom");
  EXPECT_EQ(outcomeNotice(AgentRunOutcome::failed("boom"))->color, ColorToken::danger);
  // The reason is put after a fixed opening here, whereas a failure shows its message bare.
  EXPECT_EQ(outcomeNotice(AgentRunOutcome::stoppedByUser("step limit"))->text, "Run stopped — step limit");
  EXPECT_EQ(outcomeNotice(AgentRunOutcome::cancelled())->text, "Run cancelled.");
}

// The fingerprint is a sum that grows with what is on screen. With no entries and both flags off,
// each unit of the first count weighs 31, so 2 gives 62.
TEST(TaskRules, FingerprintWrapsAndFollowsTheLastStep) {
  std::vector<RunEntry> entries;
  EXPECT_EQ(contentFingerprint(2, entries, false, false), 62u);
  LiveStep live;
  live.text = "héllo";  // six bytes
  live.thinking = "ab";
  LiveInvocation call;
  // Lengths are in bytes: "héllo" gives 6 because é takes two, the thinking gives 2 and these
  // arguments give 2. The output adds its number of lines, not of bytes.
  call.argumentsJSON = "{}";
  ToolOutputChunk chunk;
  chunk.kind = ToolOutputChunk::Kind::stdout_;
  chunk.text = "a\nb\n";
  call.output.append(chunk);
  // The call is copied into the step, so its output can still be read below to work out the
  // expected line count.
  live.invocations.push_back(call);
  entries.push_back(RunEntry{live});
  EXPECT_EQ(contentFingerprint(0, entries, false, false), 7u + 6 + 2 + 2 + call.output.lines().size());
  // Both flags together add 4. Taking the difference keeps this check independent of what the
  // entries contribute.
  EXPECT_EQ(contentFingerprint(0, entries, true, true) - contentFingerprint(0, entries, false, false), 4u);
  // Huge counts wrap instead of overflowing a signed value.
  const size_t huge = std::numeric_limits<size_t>::max();
  // Unsigned arithmetic wraps by definition, so the expected value can be computed the same way.
  // With a 64-bit size, 31 times the largest count comes to 31 below 2 to the 64th.
  EXPECT_EQ(contentFingerprint(huge, {}, false, false), static_cast<uint64_t>(31u * static_cast<uint64_t>(huge)));
}

TEST(TaskRules, PinnedStrictlyWithin60PointsAndPillOnlyWhileRunning) {
  EXPECT_TRUE(pinnedToBottom(400, 400));
  EXPECT_TRUE(pinnedToBottom(459.9, 400));
  EXPECT_FALSE(pinnedToBottom(460, 400));
  EXPECT_TRUE(pinnedToBottom(-1000, 400));
  // The pill needs the view to be away from the bottom and the run to be going; the two lines
  // after this switch off one condition each.
  EXPECT_TRUE(showsJumpPill(false, true));
  EXPECT_FALSE(showsJumpPill(false, false));
  EXPECT_FALSE(showsJumpPill(true, true));
}

// Streaming is labelled just for a live step, and completed has no label even when live. The
// waiting, executing, failed and cancelled rows are labelled without being live. A hidden label
// must also carry empty text.
TEST(TaskRules, StepStatusAndCaret) {
  struct Case {
    AgentStepStatus status;
    bool live;
    bool shown;
    const char* text;
  } cases[] = {
      {AgentStepStatus::streaming, true, true, "Thinking"},      {AgentStepStatus::streaming, false, false, ""},
      {AgentStepStatus::awaitingApproval, false, true, "Awaiting approval"},
      {AgentStepStatus::executing, false, true, "Running tools"}, {AgentStepStatus::completed, true, false, ""},
      {AgentStepStatus::failed, false, true, "Failed"},          {AgentStepStatus::cancelled, false, true, "Cancelled"},
  };
  for (const auto& c : cases) {
    const StepStatusLook look = stepStatusLook(c.status, c.live);
    EXPECT_EQ(look.shown, c.shown) << c.text;
    EXPECT_EQ(look.text, c.text);
  }
  // One step is changed as the lines go on, so the order matters: each expectation relies on the
  // fields set before it.
  LiveStep s;
  s.status = AgentStepStatus::streaming;
  // A streaming step that has produced nothing yet shows the caret, provided it is live.
  EXPECT_TRUE(showsCaret(s, true));
  EXPECT_FALSE(showsCaret(s, false));
  s.thinking = "hm";
  EXPECT_EQ(thinkingTitle(s, true), "Thinking…");
  s.text = "x";
  // Once text has arrived the caret is gone and the thinking title moves to its finished wording,
  // although the status is still streaming.
  EXPECT_FALSE(showsCaret(s, true));
  EXPECT_EQ(thinkingTitle(s, true), "Thought process");
  // Without token counts there is no line at all, rather than one with zeros.
  EXPECT_EQ(tokenLine(s), std::nullopt);
  s.inputTokens = 1234;
  s.outputTokens = 56;
  EXPECT_EQ(tokenLine(s), "1234→56 tok");
}

// Twelve lines are shown whole and thirteen are collapsed, unless the person has expanded them.
TEST(TaskRules, OutputCollapseAndResultPreview) {
  struct Case {
    size_t lines;
    bool expanded;
    bool collapsed;
  } cases[] = {{12, false, false}, {13, false, true}, {15, false, true}, {13, true, false}};
  for (const auto& c : cases) EXPECT_EQ(outputCollapsed(c.lines, c.expanded), c.collapsed) << c.lines;
  EXPECT_EQ(expandButtonText(1), "… 1 earlier line — show all");
  EXPECT_EQ(expandButtonText(3), "… 3 earlier lines — show all");
  // Starts as true so that the next call has to write false; a function that left the flag alone
  // would be caught.
  bool truncated = true;
  const std::string exact(600, 'a');
  EXPECT_EQ(resultPreview(exact, false, &truncated), exact);
  EXPECT_FALSE(truncated);
  // The é begins right after the 600th character and takes two bytes. It must go entirely, with no
  // stray first byte left before the ellipsis.
  EXPECT_EQ(resultPreview(exact + "é", false, &truncated), exact + "…");
  EXPECT_TRUE(truncated);
  // Expanded, the 601 characters come back whole and without an ellipsis.
  EXPECT_EQ(resultPreview(exact + "b", true, &truncated), exact + "b");
}

// One call object is reused to the end, so the error result and the exit code stay set while its
// name changes. That is how the read_file line shows that the exit text depends on the tool: the
// code -2 is still there and nothing is shown.
TEST(TaskRules, InvocationTexts) {
  LiveInvocation call;
  call.name = "bash";
  EXPECT_EQ(exitCodeText(call), std::nullopt);
  call.result = ToolResult{"c", "out", true};
  EXPECT_EQ(exitCodeText(call), "failed");
  // An exit code takes the place of the general "failed", negative codes included.
  call.exitCode = -2;
  EXPECT_EQ(exitCodeText(call), "exit -2");
  call.name = "read_file";
  EXPECT_EQ(exitCodeText(call), std::nullopt);
  // An automatic approval earns no badge; the three rulings that came from a decision each have
  // their own word.
  const std::pair<PolicyDecisionRecord::Ruling, std::optional<std::string>> rulings[] = {
      {PolicyDecisionRecord::Ruling::autoAllowed, std::nullopt},
      {PolicyDecisionRecord::Ruling::approvedByUser, "approved"},
      {PolicyDecisionRecord::Ruling::editedAndApproved, "edited & approved"},
      {PolicyDecisionRecord::Ruling::denied, "denied"}};
  for (const auto& [ruling, text] : rulings) {
    call.policyDecision = PolicyDecisionRecord{ruling, std::nullopt, std::nullopt};
    EXPECT_EQ(policyBadgeText(call), text);
  }
  call.name = "update_plan";
  // The same arguments are used for both names, so the tool name alone decides that update_plan
  // has no command block and read_file has one.
  call.argumentsJSON = R"({"path":"x"})";
  EXPECT_FALSE(showsCommandBlock(call));
  call.name = "read_file";
  EXPECT_TRUE(showsCommandBlock(call));
  EXPECT_EQ(outputLineColor(TerminalLine::Kind::stderr_), ColorToken::danger);
  EXPECT_EQ(outputLineColor(TerminalLine::Kind::note), ColorToken::textTertiary);
}

// Every way a shell or AppleScript call ends reads as what happened, on the card of a live step and
// of a stored one alike: a command that never ran (the gate refused it, the run was stopped or the
// app quit while its approval card was open, the app died then) is "not run" with its reason in
// view, never a failure; one the app ended during is "interrupted"; only one that ran and failed
// (or could not start) is "failed".
TEST(TaskRules, EveryWayACallEndsIsLabelledAsWhatHappened) {
  // Taken from the resolution itself, so the rows use the very reason that stopping a run records.
  const std::string stopped = ApprovalResolution::cancelled().denialReason;
  // A missing exit code is not enough to tell the endings apart. "Could not start" and "refused by
  // a rule" are both errors without a code; what separates them is the opening text of the result,
  // which the rows build from the shared constants.
  const struct {
    const char* name;
    const char* tool;
    std::optional<ToolResult> result;
    std::optional<int32_t> exitCode;
    std::optional<std::string> exitText;
    std::optional<std::string> symbol;
    bool reasonShown;  // the result text stands under the command
  } cases[] = {
      {"still running", "bash", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"ran, exit 0", "bash", ToolResult{"c", "ok", false}, 0, "exit 0", "checkmark.circle.fill", false},
      {"ran, exit 2", "bash", ToolResult{"c", "no such file", true}, 2, "exit 2", "xmark.circle.fill", false},
      {"could not start", "bash", ToolResult{"c", "bash failed to launch: No such file or directory", true},
       std::nullopt, "failed", "xmark.circle.fill", false},
      {"refused by a rule", "bash", ToolResult{"c", std::string(kCommandNotRunText) + "rm -rf / is on the denylist", true},
       std::nullopt, "not run", "slash.circle", true},
      {"denied by the person", "bash", ToolResult{"c", std::string(kCommandNotRunText) + "User denied the action.", true},
       std::nullopt, "not run", "slash.circle", true},
      {"stopped at its approval card (Stop, Quit)", "bash", ToolResult{"c", std::string(kCommandNotRunText) + stopped, true},
       std::nullopt, "not run", "slash.circle", true},
      {"a script stopped at its card", "osascript", ToolResult{"c", std::string(kScriptNotRunText) + stopped, true},
       std::nullopt, "not run", "slash.circle", true},
      {"the app died at its card", "bash", ToolResult{"c", std::string(kNotRunCallText), true}, std::nullopt, "not run",
       "slash.circle", true},
      {"the app died while it ran", "bash", ToolResult{"c", std::string(kInterruptedCallText), true}, std::nullopt,
       "interrupted", "exclamationmark.triangle", true},
  };
  for (const auto& c : cases) {
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stored ? ", stored" : ", live"));
      AgentToolInvocation record;
      record.call = ToolCall{"c", c.tool, R"({"command":"make"})", std::nullopt};
      record.result = c.result;
      record.exitCode = c.exitCode;
      LiveInvocation call = LiveInvocation::from(record);
      // Both variants come from the same stored record. They differ just for a call without a
      // result, which is put into the executing phase when live; even then neither shows an exit
      // text or a symbol.
      if (!stored && !c.result) call.phase = LiveInvocation::Phase::executing;
      EXPECT_EQ(exitCodeText(call), c.exitText);
      const auto look = phaseSymbolLook(call);
      // Reduced to an optional symbol so that "no look" and "a look with this symbol" can be
      // compared in one line.
      EXPECT_EQ(look ? std::optional(look->symbol) : std::nullopt, c.symbol);
      // True for both the "not run" and the "interrupted" rows, and false for calls that ran to an
      // end, failed to start or are still going.
      EXPECT_EQ(isInterruptedCall(call), c.reasonShown);
      // A stopped or ended run's step holding such a call says so, not "Cancelled".
      AgentStep step;
      step.status = AgentStepStatus::cancelled;
      step.toolInvocations = {record};
      const StepStatusLook label = stepStatusLook(LiveStep::from(step), false);
      // The missing text is tested first because the later branches read through the optional.
      // Exit 0, exit 2 and "failed" all leave the step as "Cancelled".
      const std::string expected = !c.exitText ? "Cancelled"
                                   : *c.exitText == "not run" ? "Not run"
                                   : *c.exitText == "interrupted" ? "Interrupted"
                                                                  : "Cancelled";
      EXPECT_EQ(label.text, expected);
    }
  }
}

// A call's command of any size reaches the card bounded: whole while short, else its first lines
// or bytes (never half a character) and a line saying how long it was.
TEST(TaskRules, CommandsOfAnySizeAreShownBounded) {
  std::string manyLines;
  for (int i = 0; i < 500; ++i) manyLines += "echo " + std::to_string(i) + "\n";
  // The é takes two bytes, the last one inside the bound and the first one past it. Cutting at the
  // bound would split it, so the kept text ends one byte earlier.
  std::string wide(kCommandPreviewBytes - 1, 'a');
  wide += "é and more";  // the cut falls inside the é
  struct Case {
    const char* name;
    std::string command;
    std::string kept;  // what comes before the note; empty: the whole command, no note
  };
  // The "many lines" row keeps "echo 0" to "echo 39", 40 lines and 309 bytes without the final
  // break, out of 4390 bytes in all. The row at the line bound holds one break fewer than the
  // limit, which makes exactly the allowed number of lines, the last of them empty.
  const Case cases[] = {
      {"short", "ls -la", ""},
      {"at the line bound", std::string(kCommandPreviewLines - 1, '\n'), ""},
      {"many lines", manyLines, manyLines.substr(0, manyLines.find("echo 40") - 1)},
      {"one long line", wide, wide.substr(0, kCommandPreviewBytes - 1)},
      {"four megabytes of control characters", std::string(4'000'000, '\x01'), std::string(kCommandPreviewBytes, '\x01')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = commandPreview(c.command);
    if (c.kept.empty()) {
      EXPECT_EQ(shown, c.command);
      continue;
    }
    // The note gives the size of the whole command in bytes, not of the part that was left out.
    EXPECT_EQ(shown, c.kept + "\n… [" + std::to_string(c.command.size()) + " bytes in all — the rest is not shown]");
    LiveInvocation call;
    call.name = "bash";
    // The same command now goes through JSON and must come out with the same preview. For the
    // control characters this is the heavy case: each is written as a six-byte escape, so
    // 4,000,000 bytes become 24,000,000.
    call.argumentsJSON = Json{{"command", c.command}}.dump();
    EXPECT_EQ(commandShown(call), shown);
    call.editedPayload = "ls";
    EXPECT_EQ(editedFromCaption(call), "Edited before approval — the model's version: " + shown);
  }
}

// Arguments past a megabyte are not parsed whole for the card; what it shows must be what the
// whole parse gives, cut the same way. The oracle is the whole parse, over arguments built from
// every shape the model may send: payload keys in any order and repeated, non-string payloads,
// payload keys nested deeper, escapes and characters of every width, broken JSON.
TEST(TaskRules, LongArgumentsShowWhatTheWholeParseShows) {
  // 1,048,576 bytes of filler, added to every shape so that its arguments exceed the megabyte.
  const std::string padding(1 << 20, 'p');
  // Escaped and decoded lengths drift far apart here: 5000 control characters take 30,000 bytes in
  // JSON, so counting raw bytes would cut in the wrong place.
  const std::string control = std::string(5000, '\x01') + "é\u00e9 " + std::string(9000, 'x');
  // Two four-byte characters stand at bytes 7990 to 7998, followed by a run of line breaks, so
  // both the byte bound and the line bound come into play.
  const std::string emoji = std::string(7990, 'a') + "😀🙂 and\nnew lines\n" + std::string(20, '\n') + "end";
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "echo " + std::to_string(i) + "\n";
    return text;
  }();
  std::vector<std::pair<std::string, std::string>> shapes;
  auto add = [&](const std::string& name, const Json& json) { shapes.push_back({name, json.dump()}); };
  // Seven values in seven arrangements give 49 shapes. The numeric command is there because a
  // payload that is not a string has to be passed over, and the nested one because a "command"
  // deeper down is not the call's own.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"control", control}, {"emoji", emoji}, {"two-byte", std::string(8001, 'a') + std::string(4000, ' ') + "é"},
           {"two-byte at the cut", std::string(8001, 'a') + "éééééé"}, {"lines", lines}, {"short", "ls -la"}, {"empty", ""}}) {
    add(name + " command first", Json{{"command", value}, {"content", padding}});
    add(name + " command last", Json{{"content", padding}, {"command", value}});
    add(name + " script", Json{{"script", value}, {"content", padding}});
    add(name + " path", Json{{"path", value}, {"content", padding + value}});
    add(name + " path and command", Json{{"path", "a.txt"}, {"content", padding}, {"command", value}});
    add(name + " numeric command", Json{{"command", 5}, {"script", value}, {"content", padding}});
    add(name + " nested", Json{{"options", Json{{"command", "inner"}, {"list", Json::array({padding, 1, true, nullptr})}}},
                               {"path", value}});
  }
  // Written by hand, since a JSON object in memory holds a key once. Which of the two values
  // counts is left to the whole parse.
  std::string repeated = R"({"command":"first","content":")" + padding + R"(","command":"second"})";
  shapes.push_back({"repeated key", repeated});
  shapes.push_back({"escaped", R"({"command":"tab\t quote\" slash\/ \ud83d\ude00 \u00e9","pad":")" + padding + "\"}"});
  shapes.push_back({"lone surrogate", R"({"command":"\ud83d x","pad":")" + padding + "\"}"});
  // The command alone takes at least 890 bytes once escaped, so this cut does fall inside the
  // text, and what remains is still over a megabyte.
  shapes.push_back({"cut short", Json{{"command", lines}, {"content", padding}}.dump().substr(0, (1 << 20) + 100)});
  // Cut anywhere in an escape: after the backslash, inside \\uXXXX, between the halves of a pair.
  const std::string escapes = R"({"pad":")" + padding + R"(","command":"a\ud83d\ude00\n)";
  // The command's tail, from the letter a to the last escape, is 15 characters long. The first cut
  // drops it with its opening quote, and the last cut drops nothing, yet that one is broken too,
  // as the quote and brace are never closed.
  for (size_t cut = escapes.size() - 16; cut <= escapes.size(); ++cut)
    shapes.push_back({"cut at " + std::to_string(cut), escapes.substr(0, cut)});
  shapes.push_back({"trailing junk", Json{{"command", "ls"}, {"content", padding}}.dump() + " x"});
  shapes.push_back({"array", Json::array({padding, "ls"}).dump()});
  shapes.push_back({"bad escape", R"({"command":"a\q","pad":")" + padding + "\"}"});
  // Broken or too deep where the payload is not: the whole parse refuses the arguments all the same.
  shapes.push_back({"broken literal", R"({"command":"ls","pad":")" + padding + R"(","n":nul})"});
  // JSON does not allow a number to start with a zero followed by another digit.
  shapes.push_back({"bad number", R"({"command":"ls","n":01,"pad":")" + padding + "\"}"});
  shapes.push_back({"mismatched brackets", R"({"command":"ls","x":[1},"pad":")" + padding + "\"}"});
  shapes.push_back({"nested too deep", R"({"command":"ls","pad":")" + padding + R"(","deep":)" + std::string(600, '[') +
                                           std::string(600, ']') + "}"});
  for (const auto& [name, json] : shapes) {
    SCOPED_TRACE(name);
    // Guards the table: a shape at or under the megabyte would not test what is meant here. A
    // failure ends the whole test, not just this shape.
    ASSERT_GT(json.size(), size_t(1) << 20);
    LiveInvocation call;
    call.name = "bash";
    call.argumentsJSON = json;
    // The expected side, obtained by parsing everything. It is read before an edit is set, as is
    // the command checked next.
    const std::string asked = call.displayPayload();
    EXPECT_EQ(commandShown(call), commandPreview(asked));
    // An edit that equals the original payload is no edit, so the second pass expects no caption.
    // Comparing values also gives the right answer for a shape whose payload happens to be "ls".
    for (const std::string& edited : {std::string("ls"), asked}) {
      call.editedPayload = edited;
      EXPECT_EQ(editedFromCaption(call), asked == edited ? std::nullopt
                                                         : std::optional("Edited before approval — the model's version: " +
                                                                         commandPreview(asked)));
    }
  }
}

TEST(TaskRules, RunCardTexts) {
  const std::pair<LoopGuardTripReason, const char*> reasons[] = {
      {LoopGuardTripReason::maxSteps, "step limit reached"},
      {LoopGuardTripReason::tokenBudget, "token budget reached"},
      {LoopGuardTripReason::wallClockBudget, "time budget reached"},
      {LoopGuardTripReason::repetition, "repeating a failing action"},
      {LoopGuardTripReason::stall, "no progress detected"}};
  for (const auto& [reason, text] : reasons) EXPECT_EQ(guardTripReasonText(reason), text);
  struct Case {
    ActionRequest::Kind kind;
    RiskAssessment::Level level;
    bool remember;
  } cases[] = {
      {ActionRequest::Kind::shellCommand, RiskAssessment::Level::safe, true},
      {ActionRequest::Kind::shellCommand, RiskAssessment::Level::mutating, true},
      {ActionRequest::Kind::shellCommand, RiskAssessment::Level::destructive, false},
      {ActionRequest::Kind::shellCommand, RiskAssessment::Level::elevated, false},
      {ActionRequest::Kind::appleScript, RiskAssessment::Level::safe, false},
      {ActionRequest::Kind::fileWrite, RiskAssessment::Level::safe, false},
  };
  for (const auto& c : cases) {
    ActionRequest action;
    action.kind = c.kind;
    RiskAssessment risk;
    risk.level = c.level;
    EXPECT_EQ(offersApproveAndRemember(action, risk), c.remember) << approvalKindText(c.kind) << riskBadgeText(c.level);
  }
  EXPECT_EQ(approvalKindText(ActionRequest::Kind::fileReadOutsideWorkspace), "file read OUTSIDE the workspace");
  EXPECT_EQ(riskColor(RiskAssessment::Level::elevated), ColorToken::danger);
  CompactionRecord record;
  record.summarizedSteps = 3;
  record.beforeTokens = 900;
  record.afterTokens = 150;
  EXPECT_EQ(compactionText(record), "Compacted 3 steps — ~900 → ~150 tokens in context");
  // The singular applies to the step count; the token figures keep their form.
  record.summarizedSteps = 1;
  EXPECT_EQ(compactionText(record), "Compacted 1 step — ~900 → ~150 tokens in context");
}

TEST(TaskRules, IngestDecisions) {
  // The two limits treat their edge differently. An unlisted file must stay below its limit, so
  // limit minus one is taken and the limit itself refused, while a listed file may be exactly as
  // large as its own.
  const std::string almost(kUnlistedAttachmentLimit - 1, 'a');
  const std::string exact(kUnlistedAttachmentLimit, 'a');
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"unlisted just under the limit", "README", almost, true},
      {"unlisted at the limit", "README", exact, false},
      {"listed at any size below the cap", "notes.TXT", exact + exact, true},
      {"listed, not UTF-8", "data.csv", "caf\xe9", false},
      {"unlisted, not UTF-8", "blob", "\xff\xfe", false},
      {"empty listed file", "empty.md", "", true},
  };
  // Asks whether there is a value and not whether it has content, because an empty listed file is
  // taken and must not be confused with a refused one.
  for (const auto& c : cases) EXPECT_EQ(ingestDecision(c.file, c.bytes).has_value(), c.taken) << c.name;
  EXPECT_EQ(attachmentBlock("a.txt", "hi"), "\n\n--- a.txt ---\nhi\n--- end a.txt ---\n");
  // Empty content still gets its line break, which leaves one blank line between the markers.
  EXPECT_EQ(attachmentBlock("e.md", ""), "\n\n--- e.md ---\n\n--- end e.md ---\n");
  // This check takes a size and no bytes, so it can be made before a file is read.
  EXPECT_TRUE(attachmentSizeAllowed("big.log", kListedAttachmentLimit));
  EXPECT_FALSE(attachmentSizeAllowed("big.log", kListedAttachmentLimit + 1));
}

}  // namespace
}  // namespace task_rules_test
}  // namespace velta::testing
