#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

namespace velta::bench {

int runOffscreenBenchmarks(int argc, char** argv, Animations animations, const MakeApplication& makeApp) {
  // The offscreen platform's own screen is smaller than the main window's first size, which
  // would shrink the window to fit; a desktop monitor's screen keeps the size the app opens at.
  QTemporaryFile screens;
  const QByteArray config = R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1200}]})";
  if (!screens.open() || screens.write(config) != config.size() || !screens.flush()) {
    std::fprintf(stderr, "cannot write the offscreen screen configuration\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
  if (animations == Animations::jumpToEnd) qputenv("VELTA_ANIMATIONS", "off");
  const std::unique_ptr<QApplication> app = makeApp ? makeApp(argc, argv) : std::make_unique<QApplication>(argc, argv);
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
