// Whole app runs through a RunController, offline: the provider → loop → channel → reader thread
// → main thread → reduction → signals road. One run streams 200,000 text deltas while a 16 ms
// main-thread timer measures how late it fires (events/s and the worst lateness while streaming,
// and once more as the run is stored at its end); one answers 1 MB at once; another runs a
// command printing 1,000,000 lines, whose call must keep only its capped lines (peak memory).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/persistence.h"
#include "platform/folders.h"
#include "providers/mock_provider_client.h"
#include "state/background_work.h"
#include "state/run_controller.h"
#include "state/task_store.h"

namespace {

using namespace velta;

// A model that streams `deltas` text pieces, then runs `command` (when not empty) and ends.
class FloodClient final : public ProviderClient {
 public:
  FloodClient(int deltas, std::string command, std::string piece = "word ")
      : deltas_(deltas), command_(std::move(command)), piece_(std::move(piece)) {}
  ProviderID providerID() const override { return ProviderID::custom; }
  ChatStream streamChat(const ChatRequest& request, const std::string&) const override {
    const bool answered = std::ranges::any_of(
        request.messages, [](const Message& m) { return m.toolResults && !m.toolResults->empty(); });
    return ChatStream::start([this, answered](std::stop_token stop, Channel<ChatEvent>& events) {
      if (answered || command_.empty()) {
        for (int i = 0; i < (answered ? 1 : deltas_) && !stop.stop_requested(); ++i) {
          events.push(ChatEvent::textDelta(piece_));
        }
        events.push(ChatEvent::usage(TokenUsage{100, 10, std::nullopt}));
        events.push(ChatEvent::finished("end_turn", StopReason::endTurn()));
        return;
      }
      const std::string arguments = R"({"command":")" + command_ + R"("})";
      events.push(ChatEvent::toolCalls({ToolCall{"flood_1", "bash", arguments, std::nullopt}}));
      events.push(ChatEvent::usage(TokenUsage{100, 10, std::nullopt}));
      events.push(ChatEvent::finished("tool_use", StopReason::toolUse()));
    });
  }
  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    return Message(Message::Role::assistant, "summary");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }

 private:
  int deltas_;
  std::string command_;
  std::string piece_;
};

struct RunFigures {
  double seconds = 0;
  double worstLateMs = 0;         // while the run streamed
  double worstLateAtEndMs = 0;    // from the end of the run (storing it in the task) on
  size_t keptLines = 0;
  size_t droppedLines = 0;
  size_t feedLines = 0;
  bool completed = false;
  double diskMB = 0;  // what the stored run takes in the data folder and the workspace
};

// A fresh data folder holding one autonomous task and its run controller; removed, with the
// run's workspace, when it goes.
class BenchRun {
 public:
  BenchRun() : root_(temporaryDirectory() / ("VeltaAgent-bench-" + Uuid().toString().substr(0, 8))), store_(root_) {
    AgentTask task;
    task.title = "Bench";
    task.safetyMode = SafetyMode::autonomous;
    store_.setTasks({task});
    store_.save(task);
    taskID_ = task.id;
    controller_ = std::make_unique<RunController>(task.id, &store_, root_, nullptr);
  }
  ~BenchRun() {
    BackgroundWork::instance().waitForAll();  // no rescan may write into the folders being removed
    std::error_code ignored;
    if (auto path = store_.task(taskID_)->workspacePath) std::filesystem::remove_all(*path, ignored);
    std::filesystem::remove_all(root_.rootDirectory(), ignored);
  }
  BenchRun(const BenchRun&) = delete;
  BenchRun& operator=(const BenchRun&) = delete;

  RunController& controller() { return *controller_; }

  // Every byte the run left in the data folder and its workspace, once all writing has ended.
  double megabytesOnDisk() {
    store_.waitForWrites();
    BackgroundWork::instance().waitForAll();
    std::uintmax_t bytes = 0;
    std::vector<std::filesystem::path> places{root_.rootDirectory()};
    auto workspace = store_.task(taskID_)->workspacePath;
    if (workspace && !std::filesystem::path(*workspace).lexically_relative(root_.rootDirectory()).native().starts_with("..")) {
      workspace.reset();  // counted with the data folder
    }
    if (workspace) places.emplace_back(*workspace);
    for (const auto& place : places) {
      std::error_code ec;
      for (std::filesystem::recursive_directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) bytes += it->file_size(ec);
      }
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
  }

 private:
  PersistenceService root_;
  TaskStore store_;
  Uuid taskID_;
  std::unique_ptr<RunController> controller_;
};

RunFigures runOnce(int deltas, const std::string& command, std::string piece = "word ") {
  BenchRun run;
  RunController& controller = run.controller();
  RunFigures figures;
  // The last invocation's output, read as each batch lands (the timeline is emptied at the end).
  QObject::connect(&controller, &RunController::entryChanged, [&](int index) {
    const LiveStep* step = controller.entries()[static_cast<size_t>(index)].step();
    if (step == nullptr || step->invocations.empty()) return;
    figures.keptLines = step->invocations.back().output.lines().size();
    figures.droppedLines = step->invocations.back().output.droppedLines();
  });

  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(16);
  QElapsedTimer sinceTick;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    figures.worstLateMs = std::max(figures.worstLateMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 16.0);
    sinceTick.restart();
  });
  const auto started = std::chrono::steady_clock::now();
  controller.start("flood", MockProviderClient::model(), std::nullopt, std::make_shared<FloodClient>(deltas, command, std::move(piece)),
                   "bench");
  sinceTick.start();
  ticker.start();
  while (!controller.outcome()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The tick after the end shows how long storing the run held the main thread.
  const double streamed = figures.worstLateMs;
  figures.worstLateMs = 0;
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  ticker.stop();
  figures.worstLateAtEndMs = figures.worstLateMs;
  figures.worstLateMs = streamed;
  figures.completed = controller.outcome()->kind == AgentRunOutcome::Kind::completed;
  figures.feedLines = controller.terminalLines().size();
  figures.diskMB = run.megabytesOnDisk();
  return figures;
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_TextDeltaRun(benchmark::State& bench) {
  constexpr int kEvents = 200'000;
  RunFigures figures;
  for (auto _ : bench) figures = runOnce(kEvents, "");
  bench.counters["events/s"] = kEvents / figures.seconds;
  bench.counters["worst_timer_late_ms"] = figures.worstLateMs;
  bench.counters["late_at_end_ms"] = figures.worstLateAtEndMs;
  bench.counters["completed"] = figures.completed;
}
BENCHMARK(BM_TextDeltaRun)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_MillionOutputLines(benchmark::State& bench) {
  RunFigures figures;
  for (auto _ : bench) figures = runOnce(0, "seq 1 1000000");
  bench.counters["lines/s"] = 1'000'000 / figures.seconds;
  bench.counters["kept_lines"] = static_cast<double>(figures.keptLines);
  bench.counters["dropped_lines"] = static_cast<double>(figures.droppedLines);
  bench.counters["feed_lines"] = static_cast<double>(figures.feedLines);
  bench.counters["worst_timer_late_ms"] = figures.worstLateMs;
  bench.counters["late_at_end_ms"] = figures.worstLateAtEndMs;
  bench.counters["peak_MB"] = peakMegabytes();
}
// A run whose answer is 1 MB: storing it (reading the transcript back, writing the task) must
// not hold the main thread past a frame.
void BM_OneMegabyteAnswerRun(benchmark::State& bench) {
  RunFigures figures;
  for (auto _ : bench) figures = runOnce(1, "", std::string(size_t(1) << 20, 'a'));
  // The run is stored before its outcome shows: both spans count.
  bench.counters["worst_timer_late_ms"] = std::max(figures.worstLateMs, figures.worstLateAtEndMs);
  bench.counters["completed"] = figures.completed;
}
BENCHMARK(BM_OneMegabyteAnswerRun)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

// A run whose answer is 300 MB, streamed as a provider does in pieces (of 1 MB), alone in its
// process (--benchmark_filter): the peak of resident memory and what the stored run takes on
// disk, against the answer's own size.
void BM_LargeAnswerRun(benchmark::State& bench) {
  constexpr size_t kAnswerMB = 300;
  RunFigures figures;
  for (auto _ : bench) figures = runOnce(int(kAnswerMB), "", std::string(size_t(1) << 20, 'a'));
  bench.counters["completed"] = figures.completed;
  bench.counters["peak_MB"] = peakMegabytes();
  bench.counters["disk_MB"] = figures.diskMB;
  bench.counters["answer_MB"] = kAnswerMB;
}
BENCHMARK(BM_LargeAnswerRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The scripted conversation of `velta-agent --run-mock` (three turns, one command) through the
// app's controller, to set beside the command line's wall time: from start() to the loop's end
// event on the main thread, and from there to the run stored in the task.
void BM_MockConversationRun(benchmark::State& bench) {
  double toEndMs = 0, toStoredMs = 0;
  for (auto _ : bench) {
    BenchRun run;
    RunController& controller = run.controller();
    std::chrono::steady_clock::time_point ended{};
    QObject::connect(&controller, &RunController::runStatusChanged, [&] {
      if (controller.runStatus() == AgentRunStatus::finished) ended = std::chrono::steady_clock::now();
    });
    const auto started = std::chrono::steady_clock::now();
    controller.start("Create a demo folder", MockProviderClient::model(), std::nullopt,
                     std::make_shared<MockProviderClient>(), "bench");
    while (!controller.outcome()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const auto stored = std::chrono::steady_clock::now();
    toEndMs = std::chrono::duration<double, std::milli>(ended - started).count();
    toStoredMs = std::chrono::duration<double, std::milli>(stored - ended).count();
  }
  bench.counters["to_end_event_ms"] = toEndMs;
  bench.counters["end_to_stored_ms"] = toStoredMs;
}
BENCHMARK(BM_MockConversationRun)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

BENCHMARK(BM_MillionOutputLines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
