// The tool side of a run: when one turn's calls run together and when one after another, calls
// the registry cannot run, offloaded output, and compaction once the context fills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_harness.h"
#include "runtime/transcript.h"

namespace velta::testing {
namespace agent_loop_tools_test {
namespace {

using ::testing::ElementsAre;

// The default ids differ between the two helpers, so one turn can hold both calls and the order
// checks can still tell them apart.
ToolCall readNotes(const std::string& id = "r") { return call(id, "read_file", R"({"path":"notes.txt"})"); }
ToolCall listRoot(const std::string& id = "l") { return call(id, "list_dir", "{}"); }

struct SelectionRow {
  std::string name;
  // Has to be true for calls to overlap, but is not enough: the calls themselves must qualify too.
  bool parallelSetting;
  SafetyMode mode;
  std::vector<ToolCall> calls;
  std::string pattern;  // "S" per call started, "F" per call finished, in event order
};

// "SSFF" means both calls had started before either was reported finished; "SFSF" means the second
// waited for the first. The same "ls" joins a reader in guarded mode but runs in turn in manual
// mode, so the choice depends on what the gate would decide and not on the tool's name. One call
// that doesn't qualify puts the whole turn in sequence.
std::vector<SelectionRow> selectionRows() {
  return {
      {"SettingOffRunsInTurn", false, SafetyMode::guarded, {readNotes(), listRoot()}, "SFSF"},
      {"ReadersRunTogether", true, SafetyMode::guarded, {readNotes(), listRoot()}, "SSFF"},
      {"AllThreeReaderKindsRunTogether",
       true,
       SafetyMode::guarded,
       {readNotes(), listRoot(), call("s", "search_files", R"({"pattern":"hello"})")},
       "SSSFFF"},
      {"OneCallRunsAlone", true, SafetyMode::guarded, {readNotes()}, "SF"},
      {"AWriterRunsInTurn",
       true,
       SafetyMode::guarded,
       {readNotes(), call("w", "write_file", R"({"path":"out.txt","content":"x"})")},
       "SFSF"},
      {"UpdatePlanRunsInTurn",
       true,
       SafetyMode::guarded,
       {listRoot(), call("p", "update_plan", R"({"items":[{"title":"One"}]})")},
       "SFSF"},
      {"AllowedShellCommandJoins", true, SafetyMode::guarded, {readNotes(), call("b", "bash", R"({"command":"ls"})")},
       "SSFF"},
      {"ShellCommandThatWouldAskRunsInTurn",
       true,
       SafetyMode::manual,
       {listRoot(), call("b", "bash", R"({"command":"ls"})")},
       "SFSF"},
      {"ShellCommandTheGateRefusesRunsInTurn",
       true,
       SafetyMode::guarded,
       {listRoot(), call("b", "bash", R"({"command":"rm -rf /"})")},
       "SFSF"},
      {"UnparsableShellArgumentsRunInTurn", true, SafetyMode::guarded, {listRoot(), call("b", "bash", "{oops")},
       "SFSF"},
      {"ShellCallWithoutACommandRunsInTurn",
       true,
       SafetyMode::guarded,
       {listRoot(), call("b", "bash", R"({"command":7})")},
       "SFSF"},
  };
}

class CallSelection : public ::testing::TestWithParam<SelectionRow> {};

// Runs one turn holding the row's calls, then an answer, and reads from the events how the calls
// overlapped. The order of finished events and of results is checked as well, for parallel and
// sequential rows alike.
TEST_P(CallSelection, RunsTogetherOnlyWhenEveryCallOnlyReads) {
  const SelectionRow& row = GetParam();
  LoopHarness harness({ScriptedTurn::tools(row.calls), ScriptedTurn::text({"done"})}, row.mode);
  harness.configuration.parallelToolCalls = row.parallelSetting;
  // The readNotes() calls need this file to read.
  writeFile(harness.root / "notes.txt", "hello\n");
  auto loop = harness.makeLoop();
  std::vector<AgentEvent> events = drain(loop->run("task"));

  std::string pattern;
  std::vector<std::string> finishedOrder;
  for (const auto& event : events) {
    // Builds the pattern from the event order alone, with no timing involved, so a slow machine
    // can't change what is compared.
    if (event.as<AgentEvent::ToolCallStarted>()) pattern += 'S';
    if (const auto* finished = event.as<AgentEvent::ToolCallFinished>()) {
      pattern += 'F';
      finishedOrder.push_back(finished->invocation.call.id);
      EXPECT_TRUE(finished->invocation.startedAt);
      // This holds for the shell rows too: the invocation in their finished event carries neither
      // an exit code nor a policy decision.
      EXPECT_FALSE(finished->invocation.exitCode);
      EXPECT_FALSE(finished->invocation.policyDecision);
    }
  }
  EXPECT_EQ(pattern, row.pattern);
  // Applies to each row, including those with a refused command or unusable arguments: a call that
  // can't run doesn't end the run.
  EXPECT_EQ(outcomeOf(events), AgentRunOutcome::completed("done"));

  // Finished events and results keep the call order whichever call ended first.
  std::vector<std::string> callOrder;
  for (const auto& c : row.calls) callOrder.push_back(c.id);
  EXPECT_EQ(finishedOrder, callOrder);
  auto requests = harness.client->requests();
  // Must stop the test on a mismatch, as the code below takes the results from the second request.
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> resultOrder;
  // All results of a turn travel in one message, which is the last one of the request that follows
  // it.
  for (const auto& result : *requests[1].messages.back().toolResults) resultOrder.push_back(result.toolCallID);
  EXPECT_EQ(resultOrder, callOrder);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallSelection, ::testing::ValuesIn(selectionRows()),
                         [](const auto& info) { return info.param.name; });

TEST(ToolCalls, CallsTheRegistryCannotRunBecomeErrorResultsAndTheRunGoesOn) {
  // Three different ways to be unrunnable: a name the registry doesn't know, arguments that are
  // not JSON, and arguments that are valid JSON but an array and not an object.
  LoopHarness harness({ScriptedTurn::tools({call("u", "no_such_tool", "{}"), call("j", "read_file", "{oops"),
                                            call("a", "read_file", "[1]")}),
                       ScriptedTurn::text({"recovered"})});
  auto loop = harness.makeLoop();
  EXPECT_EQ(outcomeOf(drain(loop->run("task"))), AgentRunOutcome::completed("recovered"));
  // The second request is proof that the run went on, and at(1) throws if it was never sent.
  auto results = *harness.client->requests().at(1).messages.back().toolResults;
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) EXPECT_TRUE(result.isError) << result.content;
  EXPECT_THAT(results[0].content, ::testing::StartsWith("Unknown tool"));
}

// A step is in the transcript from the moment a call starts, so a program killed during a call
// leaves on disk what it was running: the earlier call with its result, the running one with its
// command. A cancel then ends the step with both calls.
TEST(ToolCalls, TheTranscriptHoldsEachCallFromItsStart) {
  // The long sleep keeps the second call running while the transcript is read below; the cancel
  // ends it well before the minute is over.
  const std::string running = R"({"command":"echo two; sleep 60"})";
  // The second turn must not be reached, because the run is cancelled while the first turn's calls
  // are still being carried out.
  LoopHarness harness(
      {ScriptedTurn::tools({call("c1", "bash", R"({"command":"echo one"})"), call("c2", "bash", running)}),
       ScriptedTurn::text({"never"})});
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  // Leaves the rest of the stream unread. When c2's start event arrives, the file on disk must
  // already contain that call.
  readUntil(stream, [](const AgentEvent& event) {
    const auto* started = event.as<AgentEvent::ToolCallStarted>();
    return started && started->invocation.call.id == "c2";
  });
  auto document = Transcript::read(Transcript::fileFor(harness.root));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->steps.size(), 1u);
  EXPECT_EQ(document->steps[0].status, AgentStepStatus::executing);
  ASSERT_EQ(document->steps[0].toolInvocations.size(), 2u);
  const AgentToolInvocation& ended = document->steps[0].toolInvocations[0];
  // The calls run in turn, so by the time c2 starts, c1 must be on disk with its result and finish
  // time.
  ASSERT_TRUE(ended.result);
  EXPECT_NE(ended.result->content.find("one"), std::string::npos) << ended.result->content;
  EXPECT_TRUE(ended.finishedAt);
  const AgentToolInvocation& going = document->steps[0].toolInvocations[1];
  EXPECT_EQ(going.call.argumentsJSON, running);
  EXPECT_TRUE(going.startedAt);
  // A start time without a result or a finish time is what marks a call as still running in the
  // file.
  EXPECT_FALSE(going.result);
  EXPECT_FALSE(going.finishedAt);

  // Cancelled after the checks of the unfinished state, since ending the run rewrites what they
  // look at.
  loop->cancel();
  // Draining to the end makes sure the run is over before the transcript is read a second time.
  EXPECT_EQ(outcomeOf(drain(stream)), AgentRunOutcome::cancelled());
  document = Transcript::read(Transcript::fileFor(harness.root));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->steps.size(), 1u);
  // Asks just that the step is no longer executing, and leaves open which final status a cancel
  // gives it.
  EXPECT_NE(document->steps[0].status, AgentStepStatus::executing);
  ASSERT_EQ(document->steps[0].toolInvocations.size(), 2u);
  EXPECT_EQ(document->steps[0].toolInvocations[1].call.argumentsJSON, running);
  // The interrupted call gets a finish time as well, so it no longer looks like a running one.
  EXPECT_TRUE(document->steps[0].toolInvocations[1].finishedAt);
}

TEST(ToolCalls, OverLongOutputReachesTheModelAsAStub) {
  LoopHarness harness({ScriptedTurn::tools({readNotes()}), ScriptedTurn::text({"done"})});
  // Far below the output produced here: ten lines of 7 bytes and ninety of 8 make 790 bytes.
  harness.configuration.memory.offloadThresholdBytes = 64;
  std::string big;
  for (int line = 0; line < 100; ++line) big += "line " + std::to_string(line) + "\n";
  writeFile(harness.root / "notes.txt", big);
  auto loop = harness.makeLoop();
  std::vector<AgentEvent> events = drain(loop->run("task"));

  std::string sent = harness.client->requests().at(1).messages.back().toolResults->at(0).content;
  EXPECT_LT(sent.size(), big.size());
  // The stub must name the outputs folder, so the model can find the full text.
  EXPECT_NE(sent.find(".velta/outputs/"), std::string::npos) << sent;
  for (const auto& event : events) {
    if (const auto* finished = event.as<AgentEvent::ToolCallFinished>()) {
      // Consumers of the events see the same stub as the model, not the full output.
      EXPECT_EQ(finished->invocation.result->content, sent);
    }
  }
  EXPECT_FALSE(std::filesystem::is_empty(harness.root / ".velta" / "outputs"));
}

TEST(RunCompaction, ATinyWindowCompactsOldStepsBeforeTheNextTurn) {
  LoopHarness harness({ScriptedTurn::tools({listRoot("l1")}), ScriptedTurn::tools({listRoot("l2")}),
                       ScriptedTurn::text({"done"})});
  harness.model = toolModel(1000);  // the system prompt alone fills it
  harness.configuration.memory.minStepsBetweenCompactions = 1;
  // With one recent step kept, nothing can be compacted before step 2, when step 1 is the sole
  // step and is kept. Before step 3, step 2 is kept and step 1 is compacted, hence "compaction
  // through 1".
  harness.configuration.memory.keepRecentSteps = 1;
  auto loop = harness.makeLoop();
  std::vector<AgentEvent> events = drain(loop->run("task"));

  std::vector<std::string> lines = describe(events);
  auto step3 = std::find(lines.begin(), lines.end(), "step 3 started");
  ASSERT_NE(step3, lines.end());
  // Guards the two steps back from the iterator below.
  ASSERT_GE(step3 - lines.begin(), 2);
  EXPECT_EQ(*(step3 - 2), "status compacting");
  EXPECT_EQ(*(step3 - 1), "compaction through 1");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "status compacting"), 1) << "never before step 3";
  EXPECT_EQ(outcomeOf(events), AgentRunOutcome::completed("done"));
  // The summary request is counted apart from the agent's turns, of which there are still three.
  EXPECT_EQ(harness.client->completions(), 1u);

  // The third turn sees the task, the summary and step 2, not step 1.
  auto requests = harness.client->requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> sent = messageLines(requests[2]);
  // Task, summary, then the call and the results of step 2.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "user: task");
  EXPECT_NE(sent[1].find("the early steps"), std::string::npos) << sent[1];
  EXPECT_EQ(sent[2], "assistant:  [calls 1]");
  // Steps 1 and 2 render to the same line, so the call id is what shows that the surviving step is
  // the second.
  EXPECT_EQ(requests[2].messages[2].toolCalls->at(0).id, "l2");

  auto transcript = Transcript::read(Transcript::fileFor(harness.root));
  ASSERT_EQ(transcript->compactions.size(), 1u);
  EXPECT_EQ(transcript->compactions[0].throughStep, 1);
}

// The other two settings are as permissive as the test can make them, so the window of zero is
// what holds compaction back.
TEST(RunCompaction, AWindowOfZeroNeverCompacts) {
  LoopHarness harness({ScriptedTurn::tools({listRoot("l1")}), ScriptedTurn::tools({listRoot("l2")}),
                       ScriptedTurn::text({"done"})});
  harness.model = toolModel(0);
  harness.configuration.memory.minStepsBetweenCompactions = 1;
  harness.configuration.memory.keepRecentSteps = 0;
  auto loop = harness.makeLoop();
  for (const auto& line : describe(drain(loop->run("task")))) EXPECT_NE(line, "status compacting");
  // No summary was requested either, so compaction wasn't merely left unannounced.
  EXPECT_EQ(harness.client->completions(), 0u);
}

}  // namespace
}  // namespace agent_loop_tools_test
}  // namespace velta::testing
