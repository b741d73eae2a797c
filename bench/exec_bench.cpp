// What the execution service costs over a bare child process, and how it streams a flood of
// output. Times are wall-clock: the work happens in the child and in our reader at once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "exec/kernel/containment.h"
#include "exec/execution_service.h"
#include "platform/process_signal.h"

extern char** environ;

namespace {

// The floor: fork, execve of `/bin/bash -c true`, wait.
void BM_BareForkExec(benchmark::State& state) {
  char bash[] = "/bin/bash";
  char dashC[] = "-c";
  char command[] = "true";
  char* argv[] = {bash, dashC, command, nullptr};
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execve(bash, argv, environ);
      ::_exit(127);
    }
    int status = 0;
    velta::waitForProcess(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BareForkExec)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RunProcess(benchmark::State& state) {
  velta::ExecutionService service;
  auto cwd = std::filesystem::temp_directory_path();
  for (auto _ : state) {
    auto result = service.runProcess("/bin/bash", {"-c", "true"}, cwd, {}, nullptr);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RunProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same launch held by each limit, side by side with the one above (which runs with none):
// the ruleset over the home folder, the filter, the namespaces and the private temporary folder.
void BM_RunProcessContained(benchmark::State& state) {
  velta::ExecutionService service;
  auto cwd = std::filesystem::temp_directory_path();
  const auto limit = static_cast<velta::ExecutionLimit>(state.range(0));
  state.SetLabel(velta::limitName(limit));
  for (auto _ : state) {
    auto result = service.runProcess("/bin/bash", {"-c", "true"}, cwd, {}, nullptr, {}, {limit, cwd, false});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RunProcessContained)
    ->Arg(int(velta::ExecutionLimit::none))
    ->Arg(int(velta::ExecutionLimit::readOnly))
    ->Arg(int(velta::ExecutionLimit::workspace))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

constexpr int64_t kStreamBytes = 100'000'000;

// 100 MB through a command, every line to a callback; the captures stay capped. Peak memory is
// the whole benchmark process's high-water mark so far.
void streamThrough(benchmark::State& state, const std::string& producer) {
  velta::ExecutionService service;
  auto cwd = std::filesystem::temp_directory_path();
  std::string command = producer + " | head -c " + std::to_string(kStreamBytes);
  int64_t chunks = 0;
  for (auto _ : state) {
    auto result = service.runProcess("/bin/bash", {"-c", command}, cwd, {},
                                     [&](const velta::ToolOutputChunk&) { ++chunks; });
    benchmark::DoNotOptimize(result);
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
  state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
  state.counters["chunks"] = benchmark::Counter(double(chunks), benchmark::Counter::kAvgIterations);
}

// 64-byte lines.
void BM_Stream100MBLines(benchmark::State& state) {
  streamThrough(state, "yes 'line of streamed command output, sixty-four bytes with its LF'");
}
BENCHMARK(BM_Stream100MBLines)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One endless line: it goes out in pieces, so memory stays bounded all the same.
void BM_Stream100MBWithoutLineFeeds(benchmark::State& state) { streamThrough(state, "tr '\\0' a < /dev/zero"); }
BENCHMARK(BM_Stream100MBWithoutLineFeeds)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
