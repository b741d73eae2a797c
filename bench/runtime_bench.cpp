// The agent loop's per-step bookkeeping over a long run: deciding whether to compact, and
// rewriting the transcript after every step.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "runtime/history.h"
#include "runtime/memory_manager.h"
#include "runtime/transcript.h"

namespace {

using namespace velta;

constexpr int64_t kSteps = 500;

// About 1.1 KB of listing; ASCII unless `accented`.
std::string outputText(int64_t step, bool accented = false) {
  std::string text;
  for (int line = 0; line < 20; ++line) {
    text += "step " + std::to_string(step) + " line " + std::to_string(line) + ": -rw-r--r-- 1 ana ana 4096 " +
            (accented ? "café" : "cafe") + ".txt\n";
  }
  return text;
}

ToolCall stepCall(int64_t step) {
  return {"call_" + std::to_string(step), "bash", R"({"command":"ls -la ./photos/)" + std::to_string(step) + R"("})"};
}

void appendStep(History& history, int64_t step) {
  Message turn(Message::Role::assistant, "Looking at folder " + std::to_string(step) + " next.");
  turn.toolCalls = std::vector<ToolCall>{stepCall(step)};
  history.append({step, std::move(turn), false, false});
  history.append({step, Message::toolResultsMessage({{stepCall(step).id, outputText(step), false}}), false, false});
}

History syntheticHistory(int64_t steps) {
  History history;
  history.append({0, Message(Message::Role::user, "Sort every photo folder by date"), true, false});
  for (int64_t step = 1; step <= steps; ++step) appendStep(history, step);
  return history;
}

AgentStep syntheticStep(int64_t index) {
  AgentStep step;
  step.index = index;
  step.status = AgentStepStatus::completed;
  step.text = "Looking at folder " + std::to_string(index) + " next.";
  step.toolInvocations.push_back({stepCall(index), ToolResult{stepCall(index).id, outputText(index), false}, 0,
                                  PolicyDecisionRecord{PolicyDecisionRecord::Ruling::autoAllowed}, now(), now()});
  step.finishedAt = now();
  step.inputTokens = 12'000;
  step.outputTokens = 150;
  return step;
}

std::filesystem::path benchWorkspace(const char* name) {
  auto folder = temporaryDirectory() / ("velta-bench-" + std::string(name));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The check made before each step, on a history of 500 steps.
void BM_CompactionTriggerAt500Steps(benchmark::State& state) {
  History history = syntheticHistory(kSteps);
  MemoryManager memory("/nonexistent", "/nonexistent/.velta/outputs", MemoryConfiguration{});
  memory.setLastReportedInputTokens(120'000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(memory.shouldCompact(history, 3'000, 1'000'000, kSteps + 1));
  }
}
BENCHMARK(BM_CompactionTriggerAt500Steps);

// What each new step adds: the estimates of its two messages, made once when they enter the
// history. Non-ASCII text takes the full character segmentation.
void BM_EstimateOneStepsMessages(benchmark::State& state) {
  const bool accented = state.range(0) != 0;
  Message turn(Message::Role::assistant, "Looking at folder 500 next.");
  turn.toolCalls = std::vector<ToolCall>{stepCall(500)};
  Message results = Message::toolResultsMessage({{stepCall(500).id, outputText(500, accented), false}});
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimateMessageTokens(turn) + estimateMessageTokens(results));
  }
  state.SetLabel(accented ? "non-ASCII output" : "ASCII output");
}
BENCHMARK(BM_EstimateOneStepsMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A whole 500-step run's transcript writes: the start, then one upsert (and save) per step.
void BM_TranscriptSavedAfterEachOf500Steps(benchmark::State& state) {
  auto workspace = benchWorkspace("transcript-run");
  AIModel model;
  model.id = "bench-model";
  std::vector<AgentStep> steps;
  for (int64_t i = 1; i <= kSteps; ++i) steps.push_back(syntheticStep(i));
  int64_t bytes = 0;
  for (auto _ : state) {
    Transcript transcript = Transcript::begin(workspace, "Sort every photo folder by date", model);
    for (const auto& step : steps) {
      transcript.upsert(step);
      state.PauseTiming();
      bytes += int64_t(std::filesystem::file_size(transcript.fileURL()));
      state.ResumeTiming();
    }
  }
  state.counters["final_file_KB"] = double(std::filesystem::file_size(Transcript::fileFor(workspace))) / 1000;
  state.counters["written_MB_per_run"] = double(bytes) / 1e6 / double(state.iterations());
  std::filesystem::remove_all(workspace);
}
BENCHMARK(BM_TranscriptSavedAfterEachOf500Steps)->Unit(benchmark::kMillisecond)->Iterations(3);

// One save of a transcript holding N steps: its cost should follow the file's size.
void BM_TranscriptSaveWithSteps(benchmark::State& state) {
  auto workspace = benchWorkspace("transcript-save");
  AIModel model;
  model.id = "bench-model";
  Transcript transcript = Transcript::begin(workspace, "Sort every photo folder by date", model);
  for (int64_t i = 1; i <= state.range(0); ++i) transcript.upsert(syntheticStep(i));
  for (auto _ : state) transcript.save();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(transcript.fileURL())));
  std::filesystem::remove_all(workspace);
}
BENCHMARK(BM_TranscriptSaveWithSteps)->Arg(125)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
