// The Advanced tab's file work: the audit-log export of 1 GB from 100 workspaces (throughput and
// the process's peak resident memory growth), and importing tasks (reading the export and
// the store's import into a fresh root). The export runs on a worker in the app; the main thread
// only posts the status, so the stall reported is the longest gap of a main-thread heartbeat
// while the export runs beside it. The import's main-thread share (choosing the new tasks and
// merging the written ones) is reported apart from the whole, for 1,000 and 20,000 tasks.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "model/persistence.h"
#include "state/task_store.h"
#include "views/settings/settings_data_files.h"

namespace {

using namespace velta;
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("velta-bench-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

double peakRssMB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void BM_AuditExport1GB(benchmark::State& state) {
  const fs::path root = scratch("audit");
  std::vector<std::optional<std::string>> sources;
  std::string line = R"({"action":"shell","command":"make -j4","decision":"allow","id":"00000000-0000-0000-0000-000000000000","timestamp":"2026-12-13T03:00:00Z"})";
  line += '\n';
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  int64_t total = 0;
  for (int w = 0; w < 100; ++w) {
    const fs::path dir = root / ("w" + std::to_string(w)) / ".velta";
    fs::create_directories(dir);
    std::ofstream out(dir / "audit.jsonl", std::ios::binary);
    for (int i = 0; i < 10; ++i) out << block;
    total += int64_t(block.size()) * 10;
    sources.push_back((root / ("w" + std::to_string(w))).string());
  }
  const double before = peakRssMB();
  double stallMs = 0;
  for (auto _ : state) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
      benchmark::DoNotOptimize(settings::exportAuditLogs(sources, root / "out.jsonl"));
      done = true;
    });
    auto last = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = std::chrono::steady_clock::now();
      stallMs = std::max(stallMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
    worker.join();
  }
  state.SetBytesProcessed(state.iterations() * total);
  state.counters["peak_rss_growth_mb"] = peakRssMB() - before;
  state.counters["heartbeat_gap_ms"] = stallMs;
  fs::remove_all(root);
}
BENCHMARK(BM_AuditExport1GB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportTasks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path folder = scratch("import");
  Json array = Json::array();
  for (int i = 0; i < count; ++i) {
    AgentTask task;
    task.title = "Task " + std::to_string(i);
    task.modelID = "claude-sonnet-5";
    TaskMessage message;
    message.text = "Build the project and fix what fails, then write a short report of what changed.";
    task.messages.assign(10, message);
    array.push_back(task.toJSON());
  }
  std::ofstream(folder / "tasks.json") << encodeJSONFile(array);
  int n = 0;
  double mainThreadMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PersistenceService persistence(folder / ("root" + std::to_string(n++)));
    TaskStore store(persistence);
    state.ResumeTiming();
    settings::ImportRead read = settings::readTaskExport(folder / "tasks.json");
    auto start = std::chrono::steady_clock::now();
    TaskStore::ImportBasis basis = store.importBasis();
    double mainMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ImportPlan plan = TaskStore::planImport(basis, std::move(*read.tasks));
    ImportWritten written = TaskStore::writeImport(std::move(plan));
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.mergeImported(std::move(written)));
    mainMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    mainThreadMs = std::max(mainThreadMs, mainMs);
  }
  state.counters["main_thread_ms"] = mainThreadMs;
  fs::remove_all(folder);
}
BENCHMARK(BM_ImportTasks)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
