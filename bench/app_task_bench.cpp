// The task conversation at the size of a long run, offscreen: 500 step cards in the scrolled
// column, then per frame one appended card, one streamed delta into the last card and one page
// scrolled, laid out and painted; p95 of the frame's work is reported. Also the resident memory
// per step card, and the cost of one card whose call printed 4,000 lines (one document).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/services/ui_services.h"
#include "views/task/step_card_view.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

LiveStep sampleStep(int64_t index, int outputLines) {
  LiveStep step;
  step.index = index;
  step.status = AgentStepStatus::completed;
  step.text = "Checking the build output of step " + std::to_string(index) + ".";
  LiveInvocation call;
  call.id = "call-" + std::to_string(index);
  call.name = "bash";
  call.argumentsJSON = R"({"command":"make -j 3"})";
  call.phase = LiveInvocation::Phase::finished;
  call.result = ToolResult{call.id, "ok", false};
  call.exitCode = 0;
  for (int i = 0; i < outputLines; ++i) call.output.append(ToolOutputChunk::ofStdout("line " + std::to_string(i) + "\n"));
  step.invocations.push_back(call);
  return step;
}

void BM_ConversationFrame(benchmark::State& state) {
  RecordingUiServices services;
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setSpacing(16);
  scroll.setWidget(content);
  scroll.resize(900, 800);
  scroll.show();
  const long before = residentKiB();
  for (int i = 1; i <= 500; ++i) column->addWidget(new StepCardView(services, sampleStep(i, 20), 13, false, content));
  QApplication::processEvents();
  const long after = residentKiB();
  LiveStep live = sampleStep(501, 0);
  live.status = AgentStepStatus::streaming;
  live.text.clear();
  auto* last = new StepCardView(services, live, 13, true, content);
  column->addWidget(last);
  std::vector<double> frames;
  int64_t next = 502;
  for (auto _ : state) {
    const auto start = Clock::now();
    column->addWidget(new StepCardView(services, sampleStep(next++, 20), 13, false, content));
    live.text += "more streamed words ";
    last->update(live, true);
    QScrollBar* bar = scroll.verticalScrollBar();
    bar->setValue(std::max(0, bar->value() - bar->pageStep()));
    QApplication::processEvents();
    scroll.grab();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(frames.begin(), frames.end());
  state.counters["p95_ms"] = frames.empty() ? 0 : frames[frames.size() * 95 / 100];
  state.counters["KiB_per_step"] = static_cast<double>(after - before) / 500;
}
BENCHMARK(BM_ConversationFrame)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_ThousandsOfOutputLines(benchmark::State& state) {
  RecordingUiServices services;
  const LiveStep step = sampleStep(1, 4000);
  long grown = 0;
  for (auto _ : state) {
    const long before = residentKiB();
    StepCardView card(services, step, 13, false);
    card.invocationView("call-1")->setExpanded(true);
    grown = residentKiB() - before;
    benchmark::DoNotOptimize(card.invocationView("call-1")->output()->document()->blockCount());
  }
  state.counters["KiB_card_4000_lines"] = static_cast<double>(grown);
}
BENCHMARK(BM_ThousandsOfOutputLines)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
