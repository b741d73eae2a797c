#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>

namespace velta::bench {

int runOffscreenBenchmarks(int argc, char** argv, Animations animations) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (animations == Animations::jumpToEnd) qputenv("VELTA_ANIMATIONS", "off");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

double percentile(std::vector<double> samples, int percent) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() * static_cast<size_t>(percent) / 100];
}

}  // namespace velta::bench
