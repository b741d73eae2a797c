// Opening a long task in the app's own task page, offscreen: five runs of 1,000 tool steps each
// (5,000 step cards, every call's output a few KB), each after its prompt and ending in an answer.
// The page is made inside an event of the loop, as a click in the sidebar makes it. Reported: the
// longest piece of work the window's thread did in one go from the open until the whole history
// is drawn (every event it handled, the open included: the window takes no input meanwhile),
// the time until the conversation's end is on screen, and the time until every row is made.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "support/bench_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/task_detail_view.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kStepsPerRun = 1000;

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Times every event the loop hands out (the outermost delivery only: what one turn of the loop
// holds the thread for).
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0 || !timing_) return QApplication::notify(receiver, event);
    ++depth_;
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    longest_ = std::max(longest_, since(start));
    --depth_;
    return handled;
  }
  void startTiming() {
    timing_ = true;
    longest_ = 0;
  }
  double stopTiming() {
    timing_ = false;
    return longest_;
  }

 private:
  int depth_ = 0;
  bool timing_ = false;
  double longest_ = 0;
};

std::string output(int64_t index) {
  std::string text;
  for (int line = 0; text.size() < 3000; ++line)
    text += "src/module_" + std::to_string(index) + "/file_" + std::to_string(line) + ".cpp: 42 lines, no warnings\n";
  return text;
}

AgentTask longTask() {
  AgentTask task;
  task.title = "A long refactoring";
  task.modelID = "claude-sonnet-5";
  int64_t index = 1;
  for (int run = 0; run < kRuns; ++run) {
    TaskMessage prompt;
    prompt.text = "Carry on with the next thousand modules and run their tests.";
    task.messages.push_back(prompt);
    TaskMessage result;
    result.kind = TaskMessage::Kind::agentRun;
    result.steps.emplace();
    for (int i = 0; i < kStepsPerRun; ++i, ++index) {
      AgentStep step;
      step.index = index;
      step.status = AgentStepStatus::completed;
      step.text = "Building module " + std::to_string(index) + " and checking its files.";
      AgentToolInvocation invocation;
      invocation.call = {"call-" + std::to_string(index), "bash",
                         R"({"command":"make -C src/module_)" + std::to_string(index) + R"( check"})", std::nullopt};
      invocation.result = ToolResult{invocation.call.id, output(index), false};
      step.toolInvocations.push_back(invocation);
      result.steps->push_back(step);
    }
    result.text = "Done: run " + std::to_string(run + 1) + " built every module and **all tests pass**.";
    result.outcome = AgentRunOutcome::completed(result.text);
    task.messages.push_back(result);
  }
  return task;
}

// The conversation's last row is laid out inside the visible part of the scroll area, and the
// scroll area is at its end.
bool endShown(const ConversationView& view) {
  const std::vector<QWidget*> rows = view.rows();
  if (rows.empty()) return false;
  QWidget* last = rows.back();
  if (!last->isVisible()) return false;
  const QScrollArea* scroll = view.scrollArea();
  const QRect seen = scroll->viewport()->rect();
  const QRect place(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
  return seen.contains(place) && scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum();
}

void BM_OpenLongTask(benchmark::State& state) {
  auto* app = static_cast<TimedApplication*>(qApp);
  QTemporaryDir folder;
  AppEnvironment environment(AppEnvironmentOptions{std::filesystem::path(folder.path().toStdString()) / "VeltaAgent", {}});
  RecordingUiServices services;
  const AgentTask task = longTask();
  environment.tasks().setTasks({task});
  double longest = 0;
  double toEnd = 0;
  double toWhole = 0;
  for (auto _ : state) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    TaskDetailView* page = nullptr;
    app->startTiming();
    const auto start = Clock::now();
    QMetaObject::invokeMethod(
        &window,
        [&] {
          page = new TaskDetailView(environment, services, [] {}, task.id, &window);
          column->addWidget(page);
        },
        Qt::QueuedConnection);
    while (!page || !page->conversation() || !endShown(*page->conversation()))
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    toEnd = since(start);
    while (page->conversation()->historyPending() > 0) QApplication::processEvents(QEventLoop::AllEvents, 50);
    toWhole = since(start);
    longest = app->stopTiming();
    if (page->conversation()->rows().size() < kRuns * (kStepsPerRun + 2)) state.SkipWithError("rows are missing");
  }
  state.counters["longest_slice_ms"] = longest;
  state.counters["end_shown_ms"] = toEnd;
  state.counters["whole_history_ms"] = toWhole;
}
BENCHMARK(BM_OpenLongTask)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return velta::bench::runOffscreenBenchmarks(argc, argv, velta::bench::Animations::play,
                                              [](int& count, char** values) -> std::unique_ptr<QApplication> {
                                                return std::make_unique<TimedApplication>(count, values);
                                              });
}
