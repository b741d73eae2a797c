// The model picker over the built-in catalogue, offscreen, on the main thread: one keystroke is
// the field's new text, the list recomputed and moved, its layout and a full paint. The query is
// typed letter by letter and erased again, so the recommended section comes and goes too. The
// budget is 16 ms a keystroke. Also the cost of one opening (a fresh picker, laid out and painted).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bench_support.h"
#include "ui/shell/app_environment.h"
#include "views/panels/model_picker_view.h"

namespace {

using namespace velta;

std::vector<QString> keystrokes() {
  const QString typed = "claude sonnet";
  std::vector<QString> texts;
  for (qsizetype i = 1; i <= typed.size(); ++i) texts.push_back(typed.left(i));
  for (qsizetype i = typed.size() - 1; i >= 0; --i) texts.push_back(typed.left(i));
  return texts;
}

void BM_PickerKeystroke(benchmark::State& state) {
  QTemporaryDir root;
  AppEnvironment environment({std::filesystem::path(root.path().toStdString()) / "VeltaAgent"});
  ModelPickerView picker(environment, std::nullopt, [](const AIModel&) {});
  picker.show();
  QApplication::processEvents();
  const std::vector<QString> texts = keystrokes();
  size_t i = 0;
  for (auto _ : state) {
    picker.searchField().setText(texts[i++ % texts.size()]);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    picker.repaint();
  }
}
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PickerOpening(benchmark::State& state) {
  QTemporaryDir root;
  AppEnvironment environment({std::filesystem::path(root.path().toStdString()) / "VeltaAgent"});
  for (auto _ : state) {
    ModelPickerView picker(environment, std::nullopt, [](const AIModel&) {});
    picker.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    picker.repaint();
  }
}
BENCHMARK(BM_PickerOpening)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return velta::bench::runOffscreenBenchmarks(argc, argv, velta::bench::Animations::jumpToEnd);
}
