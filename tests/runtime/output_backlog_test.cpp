// A command that floods its output through a run: the output waiting for the reader stays
// bounded (the command waits instead), nothing is lost, a cancel reaches the command while it
// waits, and a reader that lets go of its stream does not hold the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "loop_harness.h"
#include "support/process_watch.h"

namespace velta::testing {
namespace output_backlog_test {
namespace {

// A little more than the run lets wait for its reader.
constexpr size_t kBacklogBound = 512 * 1024 + sizeof(AgentEvent) + 2 * OutputCollector::kBatchBytes;

bool isOutput(const AgentEvent& event) { return event.as<AgentEvent::ToolOutput>() != nullptr; }

LoopHarness floodHarness(const std::string& command) {
  return LoopHarness({ScriptedTurn::tools({call("c1", "bash", Json{{"command", command}}.dump())}),
                      ScriptedTurn::text({"done"})});
}

TEST(OutputBacklog, AFloodWaitsForASlowReaderAndLosesNoLine) {
  constexpr size_t kLines = 1'800'000;  // 20 MB
  LoopHarness harness = floodHarness("yes 0123456789 | head -n " + std::to_string(kLines));
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  std::vector<AgentEvent> first = readUntil(stream, isOutput);
  // The reader pauses; the command runs on until the backlog is full, then waits.
  ASSERT_TRUE(waitUntil([&] { return stream->bufferedWeight() >= 512 * 1024; }, std::chrono::seconds(60)));

  size_t linesSeen = first.back().as<AgentEvent::ToolOutput>()->chunk.lines().size();
  size_t largestBacklog = 0;
  std::optional<AgentRunOutcome> outcome;
  while (std::optional<AgentEvent> event = nextWithDeadline(stream)) {
    largestBacklog = std::max(largestBacklog, stream->bufferedWeight());
    if (const auto* output = event->as<AgentEvent::ToolOutput>()) {
      for (auto line : output->chunk.lines()) {
        ASSERT_EQ(line, "0123456789");
        ++linesSeen;
      }
    }
    if (const auto* finished = event->as<AgentEvent::RunFinished>()) outcome = finished->outcome;
  }
  EXPECT_EQ(linesSeen, kLines);
  EXPECT_LT(largestBacklog, kBacklogBound);
  EXPECT_EQ(outcome, AgentRunOutcome::completed("done"));
}

TEST(OutputBacklog, CancelReachesACommandThatWaitsForTheReader) {
  LoopHarness harness = floodHarness("yes");
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  readUntil(stream, isOutput);
  ASSERT_TRUE(waitUntil([&] { return stream->bufferedWeight() >= 512 * 1024; }, std::chrono::seconds(60)));
  loop->cancel();
  std::vector<AgentEvent> rest = drain(stream);
  EXPECT_EQ(outcomeOf(rest), AgentRunOutcome::cancelled());
  size_t output = std::count_if(rest.begin(), rest.end(), isOutput);
  EXPECT_LT(output, 200u) << "output went on after the cancel";
}

TEST(OutputBacklog, AReaderThatLetsGoOfTheStreamDoesNotHoldTheRun) {
  LoopHarness harness = floodHarness("yes | head -c 20000000");
  auto loop = harness.makeLoop();
  AgentEventStream stream = loop->run("task");
  readUntil(stream, isOutput);
  stream.reset();
  EXPECT_TRUE(waitUntil([&] { return !loop->isRunning(); }, std::chrono::seconds(60)));
  EXPECT_EQ(Transcript::read(Transcript::fileFor(harness.root))->outcome, AgentRunOutcome::completed("done"));
}

}  // namespace
}  // namespace output_backlog_test
}  // namespace velta::testing
