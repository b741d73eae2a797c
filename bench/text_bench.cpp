// Grapheme counting runs on every length cap of model and tool text.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text.h"

static void BM_GraphemeCount64KiB(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024) text += "line of tool output with \xC3\xA9 and \xF0\x9F\x98\x80\n";
  for (auto _ : state) benchmark::DoNotOptimize(velta::graphemeCount(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_GraphemeCount64KiB);

BENCHMARK_MAIN();
