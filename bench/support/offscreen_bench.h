// The main of the widget benchmarks: the benchmarks named on the command line, run on the main
// thread inside a QApplication on the offscreen platform. Call it from main() and return its value.
#pragma once

namespace velta::bench {

enum class Animations { play, jumpToEnd };

int runOffscreenBenchmarks(int argc, char** argv, Animations animations);

}  // namespace velta::bench
