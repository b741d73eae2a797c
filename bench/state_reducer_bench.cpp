// The run event reduction alone: a run's hot events (text deltas, one-line output chunks) folded
// into a timeline of 50 steps, in events per second; and one step fed 1,000,000 output lines,
// which must keep only its capped lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "state/run_event_reducer.h"

namespace {

using namespace velta;

RunState runWithSteps(int steps, Uuid& last) {
  RunState state;
  for (int i = 1; i <= steps; ++i) {
    AgentStep step;
    step.index = i;
    last = step.id;
    reduceRunEvent(state, AgentEvent{AgentEvent::StepStarted{step}});
  }
  AgentToolInvocation call;
  call.call = {"c1", "bash", R"({"command":"make"})", std::nullopt};
  reduceRunEvent(state, AgentEvent{AgentEvent::ToolCallStarted{last, call}});
  return state;
}

void BM_TextDeltas(benchmark::State& bench) {
  Uuid last;
  auto state = runWithSteps(50, last);
  for (auto _ : bench) {
    auto effects = reduceRunEvent(state, AgentEvent{AgentEvent::TextDelta{last, "some streamed words "}});
    benchmark::DoNotOptimize(effects);
    // Keep the step's text from growing across the whole measurement.
    if (state.entries.back().step()->text.size() > 1'000'000) state.entries.back().step()->text.clear();
  }
  bench.counters["events/s"] = benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextDeltas);

void BM_OutputChunks(benchmark::State& bench) {
  Uuid last;
  auto state = runWithSteps(50, last);
  for (auto _ : bench) {
    auto effects = reduceRunEvent(
        state, AgentEvent{AgentEvent::ToolOutput{last, "c1", ToolOutputChunk::ofStdout("compiling unit 42 of 100")}});
    benchmark::DoNotOptimize(effects);
  }
  bench.counters["events/s"] = benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputChunks);

// One million lines in chunks of 64; what the step keeps stays within its caps.
void BM_MillionLinesCapped(benchmark::State& bench) {
  std::string chunk;
  for (int i = 0; i < 64; ++i) chunk += "output line number " + std::to_string(i) + (i < 63 ? "\n" : "");
  for (auto _ : bench) {
    Uuid last;
    auto state = runWithSteps(1, last);
    for (int i = 0; i < 1'000'000 / 64; ++i) {
      reduceRunEvent(state, AgentEvent{AgentEvent::ToolOutput{last, "c1", ToolOutputChunk::ofStdout(chunk)}});
    }
    const auto& output = state.entries.back().step()->invocations.back().output;
    bench.counters["kept_lines"] = static_cast<double>(output.lines().size());
    bench.counters["kept_bytes"] = static_cast<double>(output.keptBytes());
    bench.counters["feed_lines"] = static_cast<double>(state.terminal.lines().size());
  }
  bench.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * 1'000'000 / 64 * 64, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MillionLinesCapped)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
