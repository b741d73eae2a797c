// The task conversation at the size of a long run, offscreen, in the app's own conversation view:
// a stored history of 400 step cards (ten prompts, ten runs with their answers) and a live run
// of 100 more; then per frame one step appended to the live run, one streamed delta into that
// last card and one page scrolled up, laid out and painted (a repaint, as the window system asks
// for it); p95 of the frame's work is reported. Also a new width (every row measured again), the
// resident memory per step card, the cost of one card whose call printed 4,000 lines (one
// document), one whose calls carry 4 MB of arguments, and an answer of 50 MB of Markdown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "state/run_controller.h"
#include "support/bench_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;
constexpr int kStepsPerRun = 40;
constexpr int kLiveSteps = 100;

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

AgentStep storedStep(int64_t index) {
  AgentStep step;
  step.index = index;
  step.status = AgentStepStatus::completed;
  step.text = "Reading the sources of module " + std::to_string(index) + " before the change.";
  AgentToolInvocation invocation;
  invocation.call = {"stored-" + std::to_string(index), "read_file", R"({"path":"src/module.cpp"})", std::nullopt};
  invocation.result = ToolResult{invocation.call.id, "#include <vector>\nint main() { return 0; }\n", false};
  step.toolInvocations.push_back(invocation);
  return step;
}

AgentTask longTask() {
  AgentTask task;
  task.title = "Long run";
  int64_t index = 1;
  for (int run = 0; run < kRuns; ++run) {
    TaskMessage prompt;
    prompt.text = "Carry on with the refactoring of the next module and run the tests.";
    task.messages.push_back(prompt);
    TaskMessage result;
    result.kind = TaskMessage::Kind::agentRun;
    result.steps.emplace();
    for (int i = 0; i < kStepsPerRun; ++i) result.steps->push_back(storedStep(index++));
    result.text = "Done: the module builds and **all tests pass**.\n\n- one\n- two\n";
    result.outcome = AgentRunOutcome::completed(result.text);
    task.messages.push_back(result);
  }
  return task;
}

// The long task stored in a fresh data folder, with the controller of its run.
struct LongTaskScene {
  QTemporaryDir folder;
  AppEnvironment environment{
      AppEnvironmentOptions{std::filesystem::path(folder.path().toStdString()) / "VeltaAgent", {}}};
  RecordingUiServices services;
  const AgentTask task = longTask();
  RunController* controller = nullptr;

  LongTaskScene() {
    environment.tasks().setTasks({task});
    controller = environment.hub().controller(task.id);
  }
};

void BM_ConversationFrame(benchmark::State& state) {
  LongTaskScene scene;
  RunController* controller = scene.controller;
  RunController::Fixture running;
  running.isRunning = true;
  controller->showFixture(running);

  const long before = residentKiB();
  ConversationView view(scene.services, scene.environment.tasks(), *controller, 13);
  view.resize(900, 800);
  view.show();
  size_t count = 0;
  for (; count < kLiveSteps; ++count)
    controller->setFixtureEntry(count, {sampleStep(kRuns * kStepsPerRun + 1 + static_cast<int64_t>(count), 20)});
  view.flush();
  QApplication::processEvents();
  const long after = residentKiB();

  QScrollBar* bar = view.scrollArea()->verticalScrollBar();
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = Clock::now();
    LiveStep live = sampleStep(kRuns * kStepsPerRun + 1 + static_cast<int64_t>(count), 0);
    live.status = AgentStepStatus::streaming;
    live.text.clear();
    controller->setFixtureEntry(count, {live});
    live.text += "more streamed words ";
    controller->setFixtureEntry(count, {live});
    ++count;
    view.flush();
    // A page up each frame; from the top, back to the latest.
    bar->setValue(bar->value() == 0 ? bar->maximum() : std::max(0, bar->value() - bar->pageStep()));
    QApplication::processEvents();
    view.repaint();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["p95_ms"] = bench::percentile(frames, 95);
  state.counters["median_ms"] = bench::percentile(frames, 50);
  state.counters["KiB_per_step"] = static_cast<double>(after - before) / (kRuns * kStepsPerRun + kLiveSteps);
}
BENCHMARK(BM_ConversationFrame)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_ConversationNewWidth(benchmark::State& state) {
  LongTaskScene scene;
  RunController* controller = scene.controller;
  ConversationView view(scene.services, scene.environment.tasks(), *controller, 13);
  view.resize(900, 800);
  view.show();
  for (size_t i = 0; i < kLiveSteps; ++i)
    controller->setFixtureEntry(i, {sampleStep(kRuns * kStepsPerRun + 1 + static_cast<int64_t>(i), 20)});
  view.flush();
  QApplication::processEvents();
  int width = 900;
  for (auto _ : state) {
    width = width == 900 ? 860 : 900;
    view.resize(width, 800);
    QApplication::processEvents();
    view.repaint();
  }
}
BENCHMARK(BM_ConversationNewWidth)->Iterations(10)->Unit(benchmark::kMillisecond);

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

// A call whose arguments are 4 MB, as the model may send them, one kind per row: 0, a file of
// 4,000,000 control characters written (each an escape of six bytes in the arguments); 1, a shell
// command with a 4 MB here-document; 2, the first of those still streaming (not JSON yet). Per
// frame: the card made and laid out, the same call updated again (as a live run does on every
// event), then painted. The window takes no input meanwhile; the budget is 50 ms.
void BM_FourMegabyteArguments(benchmark::State& state) {
  RecordingUiServices services;
  LiveInvocation call;
  call.id = "call";
  call.phase = LiveInvocation::Phase::finished;
  if (state.range(0) == 1) {
    std::string lines;
    while (lines.size() < 4'000'000) lines += "echo the line that goes on and on " + std::to_string(lines.size()) + "\n";
    call.name = "bash";
    call.argumentsJSON = Json{{"command", "cat > big.txt <<'EOF'\n" + lines + "EOF"}}.dump();
    call.result = ToolResult{call.id, "", false};
  } else {
    std::string control(4'000'000, '\x01');
    for (size_t i = 0; i < control.size(); ++i) control[i] = char(1 + i % 31);
    call.name = "write_file";
    call.argumentsJSON = Json{{"path", "out.bin"}, {"content", control}}.dump();
    call.result = ToolResult{call.id, "Wrote 4000000 bytes", false};
  }
  if (state.range(0) == 2) {
    call.argumentsJSON.resize(call.argumentsJSON.size() / 2);
    call.phase = LiveInvocation::Phase::streaming;
    call.result.reset();
  }
  LiveStep step;
  step.index = 1;
  step.status = AgentStepStatus::completed;
  step.invocations.push_back(call);
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = Clock::now();
    StepCardView card(services, step, 13, true);
    card.resize(760, 600);
    card.show();
    QApplication::processEvents();
    card.update(step, true);
    QApplication::processEvents();
    card.repaint();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["p95_ms"] = bench::percentile(frames, 95);
}
BENCHMARK(BM_FourMegabyteArguments)->Arg(0)->Arg(1)->Arg(2)->Iterations(10)->Unit(benchmark::kMillisecond);

// A runaway answer of 50 MB of Markdown in an answer bubble: the main thread's time from making
// the bubble to its first paint (the window takes no input meanwhile), split into making it and
// painting it, then the time of one "Show More" to its paint, and the memory the bubble adds.
void BM_FiftyMegabyteAnswer(benchmark::State& state) {
  RecordingUiServices services;
  std::string text;
  text.reserve(50u << 20);
  for (int i = 0; text.size() < (50u << 20); ++i)
    text += "## Part " + std::to_string(i) + "\n\nSome **bold** words, `code` and a [link](https://example.com).\n\n"
            "```cpp\nint value = " + std::to_string(i) + ";\n```\n\n- one\n- two\n\n";
  const auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  double busy = 0;
  double made = 0;
  double more = 0;
  long grown = 0;
  for (auto _ : state) {
    const long before = residentKiB();
    const auto start = Clock::now();
    AgentAnswerBubbleView bubble(services, text, ProviderID::anthropic, 13);
    made = since(start);
    bubble.resize(760, 600);
    bubble.show();
    QApplication::processEvents();
    bubble.repaint();
    busy = since(start);
    const auto asked = Clock::now();
    bubble.answer()->showMore();
    QApplication::processEvents();
    bubble.repaint();
    more = since(asked);
    grown = residentKiB() - before;
  }
  state.counters["busy_ms"] = busy;
  state.counters["made_ms"] = made;
  state.counters["show_more_ms"] = more;
  state.counters["MiB_grown"] = static_cast<double>(grown) / 1024;
}
BENCHMARK(BM_FiftyMegabyteAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return velta::bench::runOffscreenBenchmarks(argc, argv, velta::bench::Animations::play);
}
