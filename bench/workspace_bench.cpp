// What one step of a run costs in a small and a large workspace: the workspace adopted from its
// state file, one command under the workspace limit (the repository search before and after it
// included) that makes a file and changes another, the rescan and the list of changed files. The
// first contact of the process reads every file once; each later run goes on from the last one's
// change notifications. Peak memory is the high-water mark of resident memory during one run,
// reset before it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "exec/execution_service.h"
#include "workspace/workspace_manager.h"

namespace {

namespace fs = std::filesystem;

// The workspaces made, by their number of files; removed when the program ends, after the figures.
struct MadeFolders {
  std::map<int64_t, fs::path> paths;
  ~MadeFolders() {
    std::error_code ignored;
    for (const auto& [files, path] : paths) fs::remove_all(path, ignored);
  }
};

// `files` files in files / 100 folders, two levels deep, holding three repositories.
fs::path makeWorkspace(int files) {
  const fs::path root = fs::temp_directory_path() /
                        ("velta-bench-steps-" + std::to_string(files) + "-" + std::to_string(::getpid()));
  const int folders = files / 100;
  for (int folder = 0; folder < folders; ++folder) {
    const fs::path at = root / ("t" + std::to_string(folder % 20)) / ("m" + std::to_string(folder));
    fs::create_directories(at);
    for (int file = 0; file < 100; ++file) std::ofstream(at / ("f" + std::to_string(file))) << file;
  }
  const std::string line = "cd '" + root.native() + "' && git init -q . && git init -q t1/m1 && git init -q t2";
  if (std::system(line.c_str()) != 0) std::abort();
  return root;
}

long kilobytesOf(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

void resetPeak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void oneRun(velta::ExecutionService& service, const fs::path& root) {
  auto manager = velta::WorkspaceManager::adopt(root);
  auto result = service.runProcess("/bin/bash", {"-c", "echo x > t3/m3/made-$RANDOM; echo y >> t4/m4/f1"}, root, {},
                                   nullptr, {}, {velta::ExecutionLimit::workspace, root, false});
  manager->refreshScan();
  benchmark::DoNotOptimize(manager->files());
  benchmark::DoNotOptimize(result);
}

void BM_StepInWorkspace(benchmark::State& state) {
  static MadeFolders made;
  auto [found, fresh] = made.paths.try_emplace(state.range(0));
  if (fresh) found->second = makeWorkspace(int(state.range(0)));
  const fs::path& root = found->second;
  velta::ExecutionService service;
  resetPeak();
  auto started = std::chrono::steady_clock::now();
  oneRun(service, root);
  const double firstMillis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const long firstPeak = kilobytesOf("VmHWM:");
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    state.ResumeTiming();
    oneRun(service, root);
    state.PauseTiming();
    peak = std::max(peak, kilobytesOf("VmHWM:"));
    state.ResumeTiming();
  }
  state.counters["first_ms"] = firstMillis;
  state.counters["first_peak_MB"] = double(firstPeak) / 1024;
  state.counters["peak_MB"] = double(peak) / 1024;
}
BENCHMARK(BM_StepInWorkspace)->Arg(1'000)->Arg(200'000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
