// Pieces shared by the widget benchmarks. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class QApplication;

namespace velta::bench {

enum class Animations { play, jumpToEnd };

// The main of a widget benchmark: the benchmarks named on the command line, run inside a
// QApplication on the offscreen platform, given one 1920 × 1200 screen (QT_QPA_PLATFORM says
// how, for programs the benchmarks start). `makeApp` makes the application object when the
// benchmark needs one of its own kind. Call it from main() and return its value.
using MakeApplication = std::function<std::unique_ptr<QApplication>(int& argc, char** argv)>;
int runOffscreenBenchmarks(int argc, char** argv, Animations animations, const MakeApplication& makeApp = {});

// The value below which `percent` of the samples fall (the upper median for 50); 0 when none.
double percentile(std::vector<double> samples, int percent);

}  // namespace velta::bench
