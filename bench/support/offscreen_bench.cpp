/*
 * Wraps the benchmark library's initialize, run and shutdown steps in one QApplication's lifetime.
 */
#include "support/offscreen_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace velta::bench {

int runOffscreenBenchmarks(int argc, char** argv, Animations animations) {
  // Qt picks its platform while the QApplication is constructed, so this must be set first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (animations == Animations::jumpToEnd) qputenv("VELTA_ANIMATIONS", "off");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace velta::bench
