// The views around a task, offscreen, main-thread time only: one terminal line appended to a
// drawer whose feed holds the run controller's full 4,000 lines (p95 of append, trim, follow
// and paint), 50,000 audit entries published to a drawer showing its Audit Log, and a preview
// of a 200,000-byte file from the landing of the worker's read to its first paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "state/background_work.h"
#include "state/run_controller.h"
#include "support/bench_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/panels/file_preview_sheet.h"
#include "views/panels/terminal_drawer_view.h"

namespace {

using namespace velta;
using Steady = std::chrono::steady_clock;

double millisSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

struct Fixture {
  QTemporaryDir folder;
  AppEnvironment environment{AppEnvironmentOptions{std::filesystem::path(folder.path().toStdString()) / "VeltaAgent", {}}};
  RecordingUiServices services;
  RunController* controller = environment.hub().controller(Uuid());
  TerminalDrawerView drawer{controller, environment.uiState(), services, environment.clock()};
  Fixture() {
    drawer.resize(900, 240);
    drawer.show();
  }
};

void BM_TerminalLineAtCap(benchmark::State& state) {
  Fixture fixture;
  for (int i = 0; i < 4000; ++i)
    fixture.controller->appendFixtureLine(TerminalLine::Kind::stdout_, "[" + std::to_string(i) + "/4000] Building CXX object");
  QApplication::processEvents();
  std::vector<double> times;
  std::vector<double> edits;
  int i = 0;
  for (auto _ : state) {
    const auto kind = i % 7 == 0 ? TerminalLine::Kind::stderr_ : TerminalLine::Kind::stdout_;
    std::string text = "line " + std::to_string(i) + " of the build output, as a compiler prints it";
    ++i;
    const auto start = Steady::now();
    fixture.controller->appendFixtureLine(kind, std::move(text));
    edits.push_back(millisSince(start));
    QApplication::processEvents();
    times.push_back(millisSince(start));
  }
  state.counters["p95_ms"] = bench::percentile(times, 95);
  state.counters["median_ms"] = bench::percentile(times, 50);
  // The feed's own work (signals, trim, append, follow) without the paint.
  state.counters["edit_p95_ms"] = bench::percentile(edits, 95);
}
BENCHMARK(BM_TerminalLineAtCap)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_PublishAuditEntries(benchmark::State& state) {
  Fixture fixture;
  fixture.drawer.selectTab(DrawerTab::audit);
  std::vector<AuditEntry> entries(50'000);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].actionKind = i % 3 ? "bash" : "read_file";
    entries[i].payload = "cmake --build build --target part_" + std::to_string(i);
    entries[i].exitCode = int32_t(i % 2);
  }
  QApplication::processEvents();
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    RunController::Fixture values;
    values.auditEntries = entries;
    state.ResumeTiming();
    const auto start = Steady::now();
    fixture.controller->showFixture(std::move(values));
    QApplication::processEvents();
    times.push_back(millisSince(start));
  }
  state.counters["median_ms"] = bench::percentile(times, 50);
}
BENCHMARK(BM_PublishAuditEntries)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PreviewOf200000Bytes(benchmark::State& state) {
  QTemporaryDir folder;
  const std::filesystem::path root(folder.path().toStdString());
  {
    std::ofstream file(root / "big.txt");
    std::string line = "int value_0000 = compute(0000, \"text\"); // a line of code of about eighty characters\n";
    for (size_t written = 0; written < 200'000; written += line.size()) file << line.substr(0, std::min(line.size(), 200'000 - written));
  }
  RecordingUiServices services;
  std::vector<double> times;
  for (auto _ : state) {
    auto start = Steady::now();
    FilePreviewSheet sheet("big.txt", root, services);
    sheet.open();
    double mainThread = millisSince(start);
    state.PauseTiming();
    BackgroundWork::instance().waitForAll();  // the worker's read, off the main thread
    state.ResumeTiming();
    start = Steady::now();
    QApplication::processEvents();  // the landing: text set, laid out and painted
    sheet.repaint();
    mainThread += millisSince(start);
    times.push_back(mainThread);
    benchmark::DoNotOptimize(sheet.loaded());
  }
  state.counters["median_ms"] = bench::percentile(times, 50);
}
BENCHMARK(BM_PreviewOf200000Bytes)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return velta::bench::runOffscreenBenchmarks(argc, argv, velta::bench::Animations::jumpToEnd);
}
