// Folding a run's events into the live state: event sequences, call previews and the output caps.
// Plain values only; no event loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/run_event_reducer.h"

namespace velta {
namespace run_reducer_test {
namespace {

// Most helpers below fix their events to kStep; kOther plays a step the state does not hold, or a
// second one added later. The parse result is dereferenced unchecked, so both literals must stay
// well formed.
const Uuid kStep = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// Sets only the id and the index. Everything else keeps its default, so a test that needs a
// status, text or token counts sets them on the returned value before wrapping it in an event.
AgentStep stepRecord(const Uuid& id, int64_t index) {
  AgentStep step;
  step.id = id;
  step.index = index;
  return step;
}

// A call with no result, exit code or policy decision; callFinished and the completed-step test
// fill those in where they matter.
AgentToolInvocation callRecord(std::string id, std::string name, std::string arguments) {
  AgentToolInvocation invocation;
  invocation.call = {std::move(id), std::move(name), std::move(arguments), std::nullopt};
  return invocation;
}

AgentEvent ev(AgentEvent::Payload payload) { return AgentEvent{std::move(payload)}; }
AgentEvent started(const Uuid& id = kStep, int64_t index = 1) { return ev(AgentEvent::StepStarted{stepRecord(id, index)}); }
AgentEvent text(std::string t, const Uuid& id = kStep) { return ev(AgentEvent::TextDelta{id, std::move(t)}); }
AgentEvent thinking(std::string t, const Uuid& id = kStep) { return ev(AgentEvent::ThinkingDelta{id, std::move(t)}); }
// Always aimed at kStep, like the other call helpers; a case about another step has to build its
// event through ev directly.
AgentEvent streaming(int64_t index, std::string id, std::string name = "bash") {
  return ev(AgentEvent::ToolCallStreaming{kStep, index, std::move(id), std::move(name)});
}
// Arguments are addressed by stream index and carry no call id, so the reducer has to find the
// call from the index alone.
AgentEvent argsDelta(int64_t index, std::string delta) { return ev(AgentEvent::ToolCallArgumentsDelta{kStep, index, std::move(delta)}); }
AgentEvent callStarted(std::string id, std::string name = "bash", std::string args = R"({"command":"ls"})") {
  return ev(AgentEvent::ToolCallStarted{kStep, callRecord(std::move(id), std::move(name), std::move(args))});
}
AgentEvent output(std::string callID, ToolOutputChunk chunk) {
  return ev(AgentEvent::ToolOutput{kStep, std::move(callID), std::move(chunk)});
}
// The arguments are fixed to the ls command, which is why a finish for an unknown call is later
// expected to show exactly that text. The id is moved into the record first, so the result must
// read it back from there.
AgentEvent callFinished(std::string id, int32_t exitCode) {
  auto record = callRecord(std::move(id), "bash", R"({"command":"ls"})");
  record.result = ToolResult{record.call.id, "done", false};
  record.exitCode = exitCode;
  return ev(AgentEvent::ToolCallFinished{kStep, std::move(record)});
}

// Folds the events in order into a fresh state, moving each one into the reducer, and merges the
// effects of every step into one value. The merged effects keep their default entriesBefore, which
// suits a state that starts without entries; a batch applied to a state that already has some must
// set it first, as the batching test does.
RunState reduceAll(std::vector<AgentEvent> events, RunEffects* merged = nullptr) {
  RunState state;
  RunEffects all;
  for (auto& event : events) {
    auto effects = reduceRunEvent(state, std::move(event));
    all.merge(effects);
  }
  if (merged) *merged = all;
  return state;
}

// The reference points into the state passed in, so the caller must keep that state in a variable;
// passing a temporary would leave the result dangling. The step pointer is dereferenced unchecked,
// so the single entry has to be a step and not a compaction.
const LiveStep& onlyStep(const RunState& state) {
  EXPECT_EQ(state.entries.size(), 1u);
  return *state.entries.at(0).step();
}

// Drops the kind of each line; a test that cares whether a line came from stderr checks it on the
// feed itself.
std::vector<std::string> feedTexts(const RunState& state) {
  std::vector<std::string> out;
  for (const auto& line : state.terminal.lines()) out.push_back(line.text);
  return out;
}

TEST(RunReduction, StepTextAndThinking) {
  struct Case {
    const char* name;
    std::vector<AgentEvent> events;
    std::string text;
    std::string thinking;
  };
  // The two fields say "nothing given" differently: text does it with an empty string, thinking
  // with nullopt. The table relies on both forms leaving the streamed value alone.
  auto completed = [](std::string t, std::optional<std::string> th) {
    auto step = stepRecord(kStep, 1);
    step.status = AgentStepStatus::completed;
    step.text = std::move(t);
    step.thinking = std::move(th);
    return ev(AgentEvent::StepCompleted{step});
  };
  // A completed step overrides what was streamed only where it brings a value: "ab" survives an
  // empty text but gives way to "final". The retry row shows that the retrying status clears both
  // fields of the step; without that, the text would read "PartWhole" and "hmm" would remain.
  Case cases[] = {
      {"deltas join in order", {started(), text("Hel"), text("lo")}, "Hello", ""},
      {"deltas for an unknown step change nothing",
       {started(), text("a", kOther), thinking("b", kOther)}, "", ""},
      {"completed with empty text keeps the joined text", {started(), text("ab"), completed("", std::nullopt)}, "ab", ""},
      {"completed with text replaces it", {started(), text("ab"), completed("final", std::nullopt)}, "final", ""},
      {"completed without thinking keeps the streamed thinking",
       {started(), thinking("hmm"), completed("", std::nullopt)}, "", "hmm"},
      {"completed with thinking replaces it", {started(), thinking("hmm"), completed("", "sure")}, "", "sure"},
      {"a cut reply retried starts anew",
       {started(), thinking("hmm"), text("Part"), ev(AgentEvent::StatusChanged{AgentRunStatus::retrying}), text("Whole")},
       "Whole", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The events are moved out of the row, so the table cannot be const and a row can be run only
    // once.
    auto state = reduceAll(std::move(c.events));
    EXPECT_EQ(onlyStep(state).text, c.text);
    EXPECT_EQ(onlyStep(state).thinking, c.thinking);
  }
}

TEST(RunReduction, InvocationsFollowTheirEvents) {
  using Phase = LiveInvocation::Phase;
  // An empty streamIndex means the call was never announced by a streaming event and first
  // appeared when it was started or finished.
  struct Expected {
    std::string id;
    std::optional<int64_t> streamIndex;
    std::string arguments;
    Phase phase;
  };
  struct Case {
    const char* name;
    std::vector<AgentEvent> events;
    std::vector<Expected> invocations;
    AgentStepStatus status;
  };
  // Deltas find a call by index, newest first, while started and finished events match by id. In
  // the first row the fragments join to {"command":"x"}, and the started event then replaces them
  // with its own arguments. When the ids differ, the streamed call "a" stays as it was and "b" is
  // appended beside it. The step turns to executing on a started call; a finish neither causes
  // that nor undoes it, so a finish for an unknown call leaves the step streaming.
  Case cases[] = {
      {"streamed then started", {started(), streaming(0, "c1"), argsDelta(0, R"({"comm)"), argsDelta(0, R"(and":"x"})"),
        callStarted("c1", "bash", R"({"command":"ls"})")},
       {{"c1", 0, R"({"command":"ls"})", Phase::executing}}, AgentStepStatus::executing},
      {"arguments grow while streaming", {started(), streaming(0, "c1"), argsDelta(0, "{"), argsDelta(0, "}")},
       {{"c1", 0, "{}", Phase::streaming}}, AgentStepStatus::streaming},
      {"a delta for an unknown index changes nothing", {started(), streaming(0, "c1"), argsDelta(3, "x")},
       {{"c1", 0, "", Phase::streaming}}, AgentStepStatus::streaming},
      {"the newest call of an index takes the delta", {started(), streaming(0, "a"), streaming(0, "b"), argsDelta(0, "x")},
       {{"a", 0, "", Phase::streaming}, {"b", 0, "x", Phase::streaming}}, AgentStepStatus::streaming},
      {"started without streaming is appended executing", {started(), callStarted("c9")},
       {{"c9", std::nullopt, R"({"command":"ls"})", Phase::executing}}, AgentStepStatus::executing},
      {"streamed under one id, started under another", {started(), streaming(0, "a"), callStarted("b")},
       {{"a", 0, "", Phase::streaming}, {"b", std::nullopt, R"({"command":"ls"})", Phase::executing}},
       AgentStepStatus::executing},
      {"finished for an unknown call appends a finished one", {started(), callFinished("zz", 0)},
       {{"zz", std::nullopt, R"({"command":"ls"})", Phase::finished}}, AgentStepStatus::streaming},
      {"started then finished", {started(), callStarted("c1"), callFinished("c1", 2)},
       {{"c1", std::nullopt, R"({"command":"ls"})", Phase::finished}}, AgentStepStatus::executing},
      {"events for another step are dropped", {started(), ev(AgentEvent::ToolCallStreaming{kOther, 0, "x", "bash"})},
       {}, AgentStepStatus::streaming},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = reduceAll(std::move(c.events));
    const auto& step = onlyStep(state);
    EXPECT_EQ(step.status, c.status);
    // Stops the test on a length mismatch, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(step.invocations.size(), c.invocations.size());
    for (size_t i = 0; i < c.invocations.size(); ++i) {
      EXPECT_EQ(step.invocations[i].id, c.invocations[i].id);
      EXPECT_EQ(step.invocations[i].streamIndex, c.invocations[i].streamIndex);
      EXPECT_EQ(step.invocations[i].argumentsJSON, c.invocations[i].arguments);
      EXPECT_EQ(step.invocations[i].phase, c.invocations[i].phase);
    }
  }
}

// Call c1 is only streaming when its step completes; no started or finished event ever arrives.
// The completed step alone must therefore bring it to finished, matching by id and copying the
// result, exit code, policy decision and edited payload.
TEST(RunReduction, FinishedCallTakesTheRecordAndStepCompletedOnlyUpdates) {
  auto completedStep = stepRecord(kStep, 1);
  completedStep.status = AgentStepStatus::completed;
  completedStep.inputTokens = 100;
  completedStep.outputTokens = 20;
  auto recorded = callRecord("c1", "bash", "{}");
  recorded.result = ToolResult{"c1", "out", true};
  recorded.exitCode = 3;
  recorded.policyDecision = PolicyDecisionRecord{PolicyDecisionRecord::Ruling::editedAndApproved, "safe", std::nullopt};
  recorded.editedPayload = "ls -la";
  completedStep.toolInvocations = {recorded, callRecord("not-live", "bash", "{}")};
  RunEffects effects;
  auto state = reduceAll({started(), streaming(0, "c1"), ev(AgentEvent::StepCompleted{completedStep})}, &effects);
  const auto& step = onlyStep(state);
  ASSERT_EQ(step.invocations.size(), 1u);  // the recorded call without a live one is not added
  EXPECT_EQ(step.invocations[0].phase, LiveInvocation::Phase::finished);
  EXPECT_EQ(step.invocations[0].exitCode, 3);
  EXPECT_EQ(step.invocations[0].result, recorded.result);
  EXPECT_EQ(step.invocations[0].policyDecision, recorded.policyDecision);
  EXPECT_EQ(step.invocations[0].editedPayload, "ls -la");
  EXPECT_EQ(step.status, AgentStepStatus::completed);
  // Input and output tokens are added together: 100 + 20.
  EXPECT_EQ(state.tokensUsed, 120);
  EXPECT_TRUE(effects.refreshWorkspace);

  // Absent counts count nothing; a completed step naming no live step still adds its tokens.
  auto other = stepRecord(kOther, 2);
  // The input count stays unset, so the total grows by the output alone: 120 + 5 = 125. The total
  // belongs to the run, not to a live step.
  other.outputTokens = 5;
  reduceRunEvent(state, ev(AgentEvent::StepCompleted{other}));
  EXPECT_EQ(state.tokensUsed, 125);
}

TEST(RunReduction, TaskStatusFollowsRunStatus) {
  struct Case {
    AgentRunStatus status;
    bool approvalPending;
    std::optional<AgentTaskStatus> task;
  };
  // A pending approval holds back the running status: running and compacting then yield no task
  // status, so the task is not moved off its waiting state. Awaiting the user still reports
  // awaitingInput. A finished status leaves the task alone too; the outcome arrives separately
  // through the RunFinished event. The run status itself is stored in every row.
  const Case cases[] = {
      {AgentRunStatus::preparing, false, AgentTaskStatus::planning},
      {AgentRunStatus::running, false, AgentTaskStatus::running},
      {AgentRunStatus::executingTools, false, AgentTaskStatus::running},
      {AgentRunStatus::compacting, false, AgentTaskStatus::running},
      {AgentRunStatus::running, true, std::nullopt},
      {AgentRunStatus::compacting, true, std::nullopt},
      {AgentRunStatus::awaitingUser, true, AgentTaskStatus::awaitingInput},
      {AgentRunStatus::finished, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Puts both inputs into one number: the last digit is 1 for rows with an approval pending and
    // 0 for the others.
    SCOPED_TRACE(static_cast<int>(c.status) * 10 + c.approvalPending);
    RunState state;
    state.approvalPending = c.approvalPending;
    auto effects = reduceRunEvent(state, ev(AgentEvent::StatusChanged{c.status}));
    EXPECT_EQ(state.runStatus, c.status);
    EXPECT_EQ(effects.taskStatus, c.task);
  }
}

TEST(RunReduction, StepsUsedKeepsTheLargestIndex) {
  struct Case {
    int64_t before;
    int64_t index;
    int64_t after;
  };
  // The count is a maximum, not a tally of started steps: index 3 after 5 leaves 5, while index 6
  // raises it to 6.
  for (const auto& c : {Case{5, 3, 5}, Case{5, 6, 6}, Case{0, 1, 1}}) {
    RunState state;
    state.stepsUsed = c.before;
    reduceRunEvent(state, started(Uuid(), c.index));
    EXPECT_EQ(state.stepsUsed, c.after) << c.before << " then " << c.index;
  }
}

TEST(RunReduction, TerminalLinesOfTheRun) {
  LoopGuardTrip trip{LoopGuardTripReason::tokenBudget, "Token budget reached.", 4};
  CompactionRecord record;
  record.summarizedSteps = 12;
  record.beforeTokens = 123456;
  record.afterTokens = 7890;
  RunEffects effects;
  // One run with every source of terminal lines used here: two calls, output on both streams, a
  // guard trip and a compaction. Starting a step writes no line, so the second step shows up only
  // among the entries.
  auto state = reduceAll({started(), callStarted("c1", "bash", R"({"command":"make all"})"),
                          output("c1", ToolOutputChunk::ofStdout("a\n\nb")), output("nobody", ToolOutputChunk::ofStderr("lost")),
                          callStarted("c2", "read_file", R"({"path":"notes.md"})"), ev(AgentEvent::GuardTripped{trip}),
                          ev(AgentEvent::CompactionPerformed{record}), started(kOther, 2)},
                         &effects);
  // A bash call is shown as its bare command, any other tool as its name and payload. The blank
  // line in the middle of the output is kept as a line of its own.
  EXPECT_EQ(feedTexts(state), (std::vector<std::string>{"$ make all", "a", "", "b", "lost", "$ read_file: notes.md",
                                                        "⏸ loop guard [tokenBudget] — Token budget reached.",
                                                        "⟳ compacted 12 step(s): ~123456 → ~7890 tokens"}));
  // Index 4 is "lost": output naming an unknown call still reaches the run's terminal, and keeps
  // its stderr kind.
  EXPECT_EQ(state.terminal.lines()[4].kind, TerminalLine::Kind::stderr_);
  EXPECT_EQ(state.guardTrip, trip);
  // The compaction sits between the steps before and after it.
  ASSERT_EQ(state.entries.size(), 3u);
  EXPECT_NE(state.entries[1].compaction(), nullptr);
  EXPECT_EQ(state.entries[2].id(), kOther);
  // Output of a call the step does not hold stays out of every invocation.
  const auto& step = *state.entries[0].step();
  EXPECT_EQ(step.invocations[0].output.lines().size(), 3u);
  EXPECT_TRUE(step.invocations[1].output.lines().empty());
  // One line for each of the two calls, three for the stdout chunk, one for the stderr chunk, one
  // for the guard and one for the compaction: 2 + 3 + 1 + 1 + 1 = 8.
  EXPECT_EQ(effects.terminalAppended, 8u);
  // Two steps and the compaction between them; calls and their output live inside a step and add
  // no entry.
  EXPECT_EQ(effects.appendedEntries, 3u);
}

TEST(RunReduction, RunFinishedAsksToFinish) {
  RunState state;
  auto effects = reduceRunEvent(state, ev(AgentEvent::RunFinished{AgentRunOutcome::failed("boom")}));
  EXPECT_EQ(effects.finish, AgentRunOutcome::failed("boom"));
}

TEST(RunReduction, RunFinishedKeepsTheRecordsNotWritten) {
  for (const AgentEvent::UnwrittenRecords unwritten :
       {AgentEvent::UnwrittenRecords{}, AgentEvent::UnwrittenRecords{.transcript = true},
        AgentEvent::UnwrittenRecords{.auditLog = true}, AgentEvent::UnwrittenRecords{true, true}}) {
    // Both flags start out set so that the row with nothing unwritten has something to clear.
    // Merging the new flags into the old ones instead of replacing them would leave both true and
    // fail that row.
    RunState state;
    state.unwritten = {.transcript = true, .auditLog = true};  // an older run's
    auto effects = reduceRunEvent(state, ev(AgentEvent::RunFinished{AgentRunOutcome::completed("ok"), unwritten}));
    EXPECT_EQ(state.unwritten, unwritten);
    EXPECT_EQ(effects.finish, AgentRunOutcome::completed("ok"));
  }
}

TEST(RunReduction, UnwrittenRecordLinesNameTheFiles) {
  struct Case {
    const char* name;
    AgentEvent::UnwrittenRecords unwritten;
    std::string workspace;
    std::vector<std::string> lines;
  };
  // Each flag yields one line with the path of its file, the transcript before the audit log, and
  // no flags yield no lines. In the last row the escape byte and the newline of the workspace path
  // come out as the visible characters \e and \n, so a path can neither break a message into two
  // lines nor send control sequences to a terminal.
  const Case cases[] = {
      {"none", {}, "/w", {}},
      {"transcript", {.transcript = true}, "/w", {"Transcript not saved: /w/.velta/transcript.json"}},
      {"audit log", {.auditLog = true}, "/w", {"Audit log incomplete: /w/.velta/audit.jsonl"}},
      {"workspace state", {.workspaceState = true}, "/w", {"Workspace state not saved: /w/.velta/state.json"}},
      {"both, a path with controls",
       {true, true},
       "/w/a\x1b[2J\nb",
       {"Transcript not saved: /w/a\\e[2J\\nb/.velta/transcript.json",
        "Audit log incomplete: /w/a\\e[2J\\nb/.velta/audit.jsonl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unwrittenRecordLines(c.unwritten, c.workspace), c.lines);
  }
}

TEST(RunReduction, PlanIsReplaced) {
  TaskPlan plan;
  plan.items.push_back(PlanItem{Uuid(), "one", PlanItemStatus::active, std::nullopt});
  RunState state;
  // The event gets a copy of the plan, which leaves the original intact for the comparison.
  auto effects = reduceRunEvent(state, ev(AgentEvent::PlanUpdated{plan}));
  EXPECT_TRUE(effects.planChanged);
  EXPECT_EQ(state.plan, plan);
}

TEST(RunReduction, BatchedEffectsNameChangedAndAppendedEntriesApart) {
  RunState state;
  reduceRunEvent(state, started(kStep, 1));
  RunEffects batch;
  // This is the dividing line between changed and appended, so it must be set before the first
  // merge. With one entry beforehand, index 0 counts as changed and index 1 as new. "x" and "z"
  // both touch entry 0, which is listed once; "y" touches entry 1, but that entry was appended in
  // this same batch and so is not listed as changed.
  batch.entriesBefore = state.entries.size();
  for (auto& e : std::vector<AgentEvent>{text("x"), started(kOther, 2), text("y", kOther), text("z")}) {
    batch.merge(reduceRunEvent(state, std::move(e)));
  }
  EXPECT_EQ(batch.changedEntries, std::vector<size_t>{0});
  EXPECT_EQ(batch.appendedEntries, 1u);
}

// Both functions return the index of the entry they changed, or nullopt when they changed none, as
// on a state without entries. The compaction is the last entry here, so finding the newest step
// means looking past it to index 0. Answering acts only on a step that is awaiting approval, and
// moves it to executing.
TEST(RunReduction, ApprovalMarksTheNewestStep) {
  RunState state;
  EXPECT_EQ(markAwaitingApproval(state), std::nullopt);
  reduceRunEvent(state, started(kStep, 1));
  reduceRunEvent(state, ev(AgentEvent::CompactionPerformed{CompactionRecord{}}));
  EXPECT_EQ(markApprovalAnswered(state), std::nullopt);  // it was not waiting
  EXPECT_EQ(markAwaitingApproval(state), 0u);
  EXPECT_EQ(state.entries[0].step()->status, AgentStepStatus::awaitingApproval);
  EXPECT_EQ(markApprovalAnswered(state), 0u);
  EXPECT_EQ(state.entries[0].step()->status, AgentStepStatus::executing);
}

TEST(LiveEntries, DisplayPayloadAndPreview) {
  struct Case {
    const char* name;
    std::string tool;
    std::string arguments;
    std::string display;
    std::string preview;
  };
  // Only string values count: command and script each win over path, and a numeric command is
  // passed over as if absent. The two functions part ways when no key fits: the display falls back
  // to the raw arguments, the preview to the tool name alone. With {"command":42} that gives the
  // raw JSON in one and "bash" in the other. The preview also leaves out the name for bash when it
  // has a payload.
  const Case cases[] = {
      {"bash command alone", "bash", R"({"command":"ls -la"})", "ls -la", "ls -la"},
      {"other tool names itself", "read_file", R"({"path":"a.txt"})", "a.txt", "read_file: a.txt"},
      {"command wins over path", "write_file", R"({"path":"p","command":"c"})", "c", "write_file: c"},
      {"script before path", "osascript", R"({"path":"p","script":"s"})", "s", "osascript: s"},
      {"number command is raw", "bash", R"({"command":42})", R"({"command":42})", "bash"},
      {"number command falls to path", "bash", R"({"command":42,"path":"x"})", "x", "x"},
      {"array is raw", "bash", R"(["ls"])", R"(["ls"])", "bash"},
      {"not JSON is raw", "bash", "ls -la", "ls -la", "bash"},
      {"empty arguments", "update_plan", "", "", "update_plan"},
      {"no known key", "update_plan", R"({"items":[]})", R"({"items":[]})", "update_plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveInvocation live;
    live.name = c.tool;
    live.argumentsJSON = c.arguments;
    EXPECT_EQ(live.displayPayload(), c.display);
    EXPECT_EQ(payloadPreview(ToolCall{"id", c.tool, c.arguments, std::nullopt}), c.preview);
  }
}

// A completed step is the final answer only if it has text and made no calls; adding one blank
// invocation, or clearing the text, is enough to undo it.
TEST(LiveEntries, FinalAnswerAndConversions) {
  LiveStep step;
  step.status = AgentStepStatus::completed;
  step.text = "answer";
  EXPECT_TRUE(step.isFinalAnswer());
  step.invocations.emplace_back();
  EXPECT_FALSE(step.isFinalAnswer());
  step.invocations.clear();
  step.text.clear();
  EXPECT_FALSE(step.isFinalAnswer());

  auto record = stepRecord(kStep, 4);
  record.thinking = std::nullopt;
  auto invocation = callRecord("c", "bash", "{}");
  invocation.exitCode = 1;
  invocation.editedPayload = "ls -la";
  record.toolInvocations = {invocation};
  // Turning a stored step into a live one fills the gaps: absent thinking becomes an empty string,
  // and the call counts as finished although this record holds no result for it.
  const auto live = LiveStep::from(record);
  EXPECT_EQ(live.thinking, "");
  EXPECT_EQ(live.index, 4);
  ASSERT_EQ(live.invocations.size(), 1u);
  EXPECT_EQ(live.invocations[0].phase, LiveInvocation::Phase::finished);
  EXPECT_EQ(live.invocations[0].streamIndex, std::nullopt);
  EXPECT_EQ(live.invocations[0].exitCode, 1);
  EXPECT_EQ(live.invocations[0].editedPayload, "ls -la");
}

TEST(TerminalFeedCap, KeepsTheNewestLines) {
  TerminalFeed feed;
  size_t trimmed = 0;
  // append returns how many old lines it pushed out. Three lines beyond the cap give a sum of 3,
  // and since "0", "1" and "2" are the ones to go, the feed begins at "3".
  for (size_t i = 0; i < TerminalFeed::kMaxLines + 3; ++i) trimmed += feed.append(TerminalLine::Kind::meta, std::to_string(i));
  EXPECT_EQ(trimmed, 3u);
  EXPECT_EQ(feed.lines().size(), TerminalFeed::kMaxLines);
  EXPECT_EQ(feed.lines().front().text, "3");
}

// The note about dropped lines is an ordinary first element of lines(), so it shows up in these
// texts as well.
std::vector<std::string> outputTexts(const InvocationOutput& out) {
  std::vector<std::string> texts;
  for (const auto& line : out.lines()) texts.push_back(line.text);
  return texts;
}

TEST(InvocationOutputCap, SplitsJoinsAndDrops) {
  // Marks the chunk's last line as still open, so that the next chunk of the same kind carries on
  // with it. Chunks not passed through here end their last line.
  auto continuing = [](ToolOutputChunk chunk) {
    chunk.lastLineContinues = true;
    return chunk;
  };
  struct Case {
    const char* name;
    std::vector<ToolOutputChunk> chunks;
    std::vector<std::string> lines;
  };
  // The size is chosen against the byte cap: one such line fits whole, two (300000 bytes) do not.
  // A change of the cap that breaks either condition makes the last two rows fail.
  const std::string big(150000, 'x');
  // An empty chunk is a blank line after a closed line, but adds nothing after an open one. In the
  // joining row "bc" stays open and "de" completes it to "bcde", while "f" starts afresh. Output
  // of another kind closes the open line, so "cd" does not go back to join "ab". In the last row
  // joining would make one line too big to keep, so the second half becomes its own line and the
  // first is dropped as the oldest.
  Case cases[] = {
      {"lines split at feeds", {ToolOutputChunk::ofStdout("a\nb"), ToolOutputChunk::ofStdout("")}, {"a", "b", ""}},
      {"an open line continues", {continuing(ToolOutputChunk::ofStdout("a\nbc")), ToolOutputChunk::ofStdout("de\nf")},
       {"a", "bcde", "f"}},
      {"an empty rest is no line", {continuing(ToolOutputChunk::ofStdout("ab")), ToolOutputChunk::ofStdout("")}, {"ab"}},
      {"another kind between starts a new line",
       {continuing(ToolOutputChunk::ofStdout("ab")), ToolOutputChunk::ofStderr("e"), ToolOutputChunk::ofStdout("cd")},
       {"ab", "e", "cd"}},
      {"bytes over the cap drop the oldest", {ToolOutputChunk::ofStdout(big), ToolOutputChunk::ofStdout(big)},
       {"… 1 earlier lines dropped", big}},
      {"a join past the byte cap starts a new line",
       {continuing(ToolOutputChunk::ofStdout(big)), ToolOutputChunk::ofStdout(big)},
       {"… 1 earlier lines dropped", big}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    InvocationOutput out;
    for (const auto& chunk : c.chunks) out.append(chunk);
    EXPECT_EQ(outputTexts(out), c.lines);
  }
}

TEST(InvocationOutputCap, LineCountCapAndOneNote) {
  InvocationOutput out;
  std::string lines;
  // The last number gets no newline, so the chunk holds exactly 5000 lines.
  for (int i = 0; i < 5000; ++i) lines += std::to_string(i) + (i + 1 < 5000 ? "\n" : "");
  out.append(ToolOutputChunk::ofStdout(lines));
  out.append(ToolOutputChunk::ofStdout("last"));
  // The one extra line is the note, which does not count towards the cap. Of 5001 lines, "0" to
  // "1000" are gone, which is 1001 lines, and the newest 4000 remain. The drops happen over two
  // appends, yet there is a single note carrying the running total.
  ASSERT_EQ(out.lines().size(), InvocationOutput::kMaxLines + 1);
  EXPECT_EQ(out.lines().front().text, "… 1001 earlier lines dropped");
  EXPECT_EQ(out.lines().front().kind, TerminalLine::Kind::note);
  EXPECT_EQ(out.lines()[1].text, "1001");
  EXPECT_EQ(out.lines().back().text, "last");
  EXPECT_EQ(out.droppedLines(), 1001u);
}

TEST(InvocationOutputCap, OneLineOverTheCapIsCutAtACharacter) {
  InvocationOutput out;
  std::string wide;
  // The loop alone already reaches the cap, rounding up to a whole sign, so the two signs added
  // after it make sure the line is too long.
  for (size_t i = 0; i < InvocationOutput::kMaxBytes; i += 3) wide += "€";  // 3 bytes each
  wide += "€€";
  out.append(ToolOutputChunk::ofStdout(wide));
  // Cutting within a line drops no line, so no note appears in front of it.
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_LE(out.lines()[0].text.size(), InvocationOutput::kMaxBytes);
  // A length that is not a multiple of 3 would mean a sign was split and the text is no longer
  // valid UTF-8: 9 bytes are three whole signs, 10 would end in a broken one.
  EXPECT_EQ(out.lines()[0].text.size() % 3, 0u);
  // The byte count must follow the shortened text; counting the original length would make later
  // appends drop lines too early.
  EXPECT_EQ(out.keptBytes(), out.lines()[0].text.size());
}

}  // namespace
}  // namespace run_reducer_test
}  // namespace velta
