// The command palette's ranking: 1,000 items with 40-character titles against a 10-letter query,
// ASCII and with accented titles, on one core. The budget is 5 ms a ranking.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "app/palette/palette_ranking.h"

namespace {

using namespace velta;

std::vector<PaletteItem> items(bool accented) {
  std::mt19937 random(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz    ";
  std::vector<PaletteItem> made;
  for (int i = 0; i < 1000; ++i) {
    PaletteItem item;
    item.id = "item-" + std::to_string(i);
    for (int c = 0; c < 40; ++c) {
      if (accented && c % 8 == 0) {
        item.title += "e\xCC\x81";  // e with a combining acute: one character, two code points
      } else {
        item.title += letters[random() % letters.size()];
      }
    }
    item.subtitle = "Files & Folders";
    made.push_back(std::move(item));
  }
  return made;
}

void BM_RankThousandItems(benchmark::State& state) {
  const std::vector<PaletteItem> list = items(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(rankedPaletteIndices(list, "tidy files"));
}
BENCHMARK(BM_RankThousandItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
