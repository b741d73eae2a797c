// A whole run through the agent loop: a scripted model, the real tools and a real workspace.
// The golden run, how runs begin and end, and what each way of ending leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "loop_harness.h"
#include "platform/atomic_file.h"
#include "platform/error_line.h"
#include "runtime/transcript.h"

namespace velta::testing {
namespace agent_loop_run_test {
namespace {

using ::testing::ElementsAre;

const char* kPlanArguments =
    R"({"items":[{"title":"Say hello","status":"active"},{"title":"Report","status":"pending"}]})";

// Step 1 plans and runs one command, step 2 answers.
std::vector<ScriptedTurn> twoStepScript() {
  ScriptedTurn first = ScriptedTurn::tools(
      {call("c1", "update_plan", kPlanArguments), call("c2", "bash", R"({"command":"echo hello"})")}, "Planning.");
  first.events.insert(first.events.begin(), ChatEvent::reasoningDelta("Think."));
  first.events.insert(first.events.begin() + 1, ChatEvent::citations({}));
  return {first, ScriptedTurn::text({"Done: ", "hello"}, StopReason::endTurn(), TokenUsage{300, 40, 5})};
}

// Ids, dates and the workspace path replaced, so a transcript compares with its golden file.
std::string normalized(std::string text, const std::filesystem::path& root) {
  text = std::regex_replace(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"), "<id>");
  text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "<date>");
  std::string path = root.string();
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path)) text.replace(at, path.size(), "<ws>");
  return text;
}

TEST(AgentLoopRun, TwoStepRunStreamsTheGoldenEventSequence) {
  LoopHarness harness(twoStepScript(), SafetyMode::guarded);
  auto loop = harness.makeLoop();
  std::vector<AgentEvent> events = drain(loop->run("Say hello"));

  EXPECT_THAT(describe(events),
              ElementsAre("status preparing", "step 1 started", "status running", "thinking Think.", "text Planning.",
                          "streaming 0 c1 update_plan", std::string("arguments 0 ") + kPlanArguments,
                          "streaming 1 c2 bash", R"(arguments 1 {"command":"echo hello"})", "status executingTools",
                          "call c1 update_plan started", "plan 2 items", "call c1 finished ok",
                          "call c2 bash started", "output c2 hello", "call c2 finished ok", "step 1 completed",
                          "step 2 started", "status running", "text Done: ", "text hello", "step 2 completed",
                          "status finished", "finished completed: Done: hello"));
  EXPECT_FALSE(loop->isRunning());

  // Every step event carries the id its stepStarted announced.
  Uuid stepID;
  for (const auto& event : events) {
    if (const auto* started = event.as<AgentEvent::StepStarted>()) stepID = started->step.id;
    if (const auto* text = event.as<AgentEvent::TextDelta>()) {
      EXPECT_EQ(text->stepID, stepID);
    }
    if (const auto* finished = event.as<AgentEvent::ToolCallFinished>()) {
      EXPECT_EQ(finished->stepID, stepID);
    }
    if (const auto* completed = event.as<AgentEvent::StepCompleted>()) {
      EXPECT_EQ(completed->step.id, stepID);
    }
  }

  // The second request carries the task, the calls and their results as one message.
  auto requests = harness.client->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(messageLines(requests[1]),
              ElementsAre("user: Say hello", "assistant: Planning. [calls 2]", "user:  [results 2]"));
  const Message& calls = requests[1].messages[1];
  EXPECT_EQ(calls.reasoning, "Think.");
  const auto& results = *requests[1].messages[2].toolResults;
  EXPECT_EQ(results[0].toolCallID, "c1");
  EXPECT_EQ(results[1].toolCallID, "c2");
  EXPECT_EQ(results[1].content, "hello\n\n[exit code: 0]");
  // Agent turns send no sampling parameters, tool choice auto, streaming on, update_plan last.
  EXPECT_EQ(requests[0].parameters, ChatParameters{});
  EXPECT_EQ(requests[0].toolChoice, ToolChoice::automatic());
  EXPECT_TRUE(requests[0].stream);
  EXPECT_EQ(requests[0].tools.back().name, "update_plan");
  EXPECT_EQ(requests[0].tools.size(), 8u);

  std::string transcript = readFile(Transcript::fileFor(harness.root));
  std::string golden = readFile(std::filesystem::path(VELTA_FIXTURES_DIR) / "runtime" / "two_step_transcript.json");
  EXPECT_EQ(normalized(transcript, harness.root), golden);
  EXPECT_TRUE(std::filesystem::exists(harness.root / "MEMORY.md"));
  EXPECT_TRUE(std::filesystem::exists(harness.root / ".velta" / "plan.json"));
  EXPECT_EQ(harness.audit->entries().size(), 1u);
}

struct UnwrittenCase {
  const char* name;
  const char* blocked;  // a folder where this record's file belongs
  AgentEvent::UnwrittenRecords expected;
};

void PrintTo(const UnwrittenCase& row, std::ostream* os) { *os << row.name; }

class RunRecords : public ::testing::TestWithParam<UnwrittenCase> {};

// A record the run cannot write is part of its result: runFinished names it, whatever the outcome.
TEST_P(RunRecords, RunFinishedNamesTheRecordsNotWritten) {
  LoopHarness harness({ScriptedTurn::tools({call("c1", "bash", R"({"command":"echo hi"})")}),
                       ScriptedTurn::text({"Done"})});
  if (*GetParam().blocked) std::filesystem::create_directories(harness.root / GetParam().blocked / "inside");
  std::vector<std::string> errorLines;
  ErrorLineCapture capture([&](const std::string& line) { errorLines.push_back(line); });
  auto loop = harness.makeLoop();
  auto events = drain(loop->run("Say hello"));
  ASSERT_FALSE(events.empty());
  const auto* finished = events.back().as<AgentEvent::RunFinished>();
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->outcome.kind, AgentRunOutcome::Kind::completed);
  EXPECT_EQ(finished->unwritten, GetParam().expected);
  EXPECT_EQ(errorLines.empty(), !GetParam().expected.any());
}

INSTANTIATE_TEST_SUITE_P(
    Blocked, RunRecords,
    ::testing::Values(UnwrittenCase{"all_written", "", {}},
                      UnwrittenCase{"transcript", ".velta/transcript.json", {.transcript = true}},
                      UnwrittenCase{"audit_log", ".velta/audit.jsonl", {.auditLog = true}},
                      UnwrittenCase{"workspace_state", ".velta/state.json", {.workspaceState = true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_loop_run_test
}  // namespace velta::testing
