// What the execution service costs over a bare child process, and how it streams a flood of
// output. Times are wall-clock: the work happens in the child and in our reader at once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>

#include "exec/kernel/containment.h"
#include "exec/kernel/resolved_places.h"
#include "exec/execution_service.h"
#include "exec/repository_watch.h"
#include "exec/workspace_walk.h"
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

// Where the launch benchmarks make their workspaces: VELTA_BENCH_WORKSPACES (a folder of the home,
// as a user's projects lie), else the temporary folder. The program makes each command's folder
// there too, so a workspace in it never looks settled and its places are resolved at each launch.
std::filesystem::path workspacesFolder() {
  const char* folder = std::getenv("VELTA_BENCH_WORKSPACES");
  return folder != nullptr && folder[0] != '\0' ? std::filesystem::path(folder) : std::filesystem::temp_directory_path();
}

// The workspace limit in an empty workspace of its own, the places of the home and the workspace
// kept from launch to launch (0) or resolved anew at each launch, as every launch did before (1).
// The CPU time is the launching thread's: the preparation, not the child's run.
void BM_LaunchWorkspaceLimit(benchmark::State& state) {
  velta::ExecutionService service;
  const auto workspace = workspacesFolder() / ("velta-bench-launch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(workspace);
  const velta::ContainmentRequest limit{velta::ExecutionLimit::workspace, workspace, false};
  const bool anew = state.range(0) == 1;
  state.SetLabel(anew ? "places resolved anew" : "places kept");
  service.runProcess("/bin/bash", {"-c", "true"}, workspace, {}, nullptr, {}, limit);
  for (auto _ : state) {
    if (anew) velta::kernel::forgetResolvedPlaces();
    auto result = service.runProcess("/bin/bash", {"-c", "true"}, workspace, {}, nullptr, {}, limit);
    benchmark::DoNotOptimize(result);
  }
  std::filesystem::remove_all(workspace);
}
BENCHMARK(BM_LaunchWorkspaceLimit)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same launch as a session makes it, a pause between commands (the model's turn), with no
// limit (0) and under the workspace limit (1): what the last command left to the kernel and the
// program (its namespaces taken down, its folders given back) is done by the next launch.
void BM_LaunchAfterPause(benchmark::State& state) {
  velta::ExecutionService service;
  const auto workspace = workspacesFolder() / ("velta-bench-pause-" + std::to_string(::getpid()));
  std::filesystem::create_directories(workspace);
  const auto limit = state.range(0) == 1 ? velta::ExecutionLimit::workspace : velta::ExecutionLimit::none;
  state.SetLabel(velta::limitName(limit));
  const velta::ContainmentRequest request{limit, workspace, false};
  service.runProcess("/bin/bash", {"-c", "true"}, workspace, {}, nullptr, {}, request);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    auto result = service.runProcess("/bin/bash", {"-c", "true"}, workspace, {}, nullptr, {}, request);
    benchmark::DoNotOptimize(result);
  }
  std::filesystem::remove_all(workspace);
}
BENCHMARK(BM_LaunchAfterPause)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same launch's preparation alone (the places, the view, the rules), on the launching thread:
// where the places' resolution shows apart from the fork and the child.
void BM_PrepareWorkspaceLimit(benchmark::State& state) {
  const auto workspace = workspacesFolder() / ("velta-bench-prepare-" + std::to_string(::getpid()));
  std::filesystem::create_directories(workspace);
  const velta::ContainmentRequest limit{velta::ExecutionLimit::workspace, workspace, false};
  const bool anew = state.range(0) == 1;
  state.SetLabel(anew ? "places resolved anew" : "places kept");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  { auto first = environment; benchmark::DoNotOptimize(velta::prepareContainment(limit, first)); }
  for (auto _ : state) {
    if (anew) velta::kernel::forgetResolvedPlaces();
    auto copy = environment;
    benchmark::DoNotOptimize(velta::prepareContainment(limit, copy));
  }
  std::filesystem::remove_all(workspace);
}
BENCHMARK(BM_PrepareWorkspaceLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A workspace of 50,000 files in 5,050 folders, with three repositories (one a gitlink two folders
// down): what the workspace limit's search for repositories costs where it has something to read.
// Removed when the program ends.
struct MadeFolder {
  std::filesystem::path path;
  ~MadeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& largeWorkspace() {
  static const MadeFolder made{[] {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("velta-bench-workspace-" + std::to_string(::getpid()));
    for (int top = 0; top < 50; ++top) {
      for (int middle = 0; middle < 100; ++middle) {
        const auto folder = root / ("t" + std::to_string(top)) / ("m" + std::to_string(middle));
        std::filesystem::create_directories(folder);
        for (int file = 0; file < 10; ++file) std::ofstream(folder / ("f" + std::to_string(file))) << file;
      }
    }
    const std::string line = "cd '" + root.native() + "' && git init -q . && git init -q t1/m1 && git init -q t2";
    if (std::system(line.c_str()) != 0) std::abort();
    return root;
  }()};
  return made.path;
}

void launchIn(benchmark::State& state, const std::string& command, bool cold) {
  velta::ExecutionService service;
  const std::filesystem::path& workspace = largeWorkspace();
  const velta::ContainmentRequest limit{velta::ExecutionLimit::workspace, workspace, false};
  service.runProcess("/bin/bash", {"-c", "true"}, workspace, {}, nullptr, {}, limit);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      velta::forgetWorkspaceSearches();
      state.ResumeTiming();
    }
    auto result = service.runProcess("/bin/bash", {"-c", command}, workspace, {}, nullptr, {}, limit);
    benchmark::DoNotOptimize(result);
  }
}

// A command that changes nothing, each after the last: the search before and after it.
void BM_LaunchInLargeWorkspace(benchmark::State& state) { launchIn(state, "true", false); }
BENCHMARK(BM_LaunchInLargeWorkspace)->UseRealTime()->Unit(benchmark::kMillisecond);

// A command that makes a file in 100 folders and a repository.
void BM_LaunchInLargeWorkspaceWriting(benchmark::State& state) {
  launchIn(state, "for d in t3/m*; do echo x > $d/made; done; rm -rf t4/m0/r; git init -q t4/m0/r", false);
}
BENCHMARK(BM_LaunchInLargeWorkspaceWriting)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same command as the first in the workspace: every folder read.
void BM_LaunchInLargeWorkspaceFirst(benchmark::State& state) { launchIn(state, "true", true); }
BENCHMARK(BM_LaunchInLargeWorkspaceFirst)->UseRealTime()->Unit(benchmark::kMillisecond);

// One round of the check that runs every so often while a command's job lives, in the large
// workspace where nothing changed since: what a job that runs for hours costs per round. 0: the
// view holds the hooks; 1: no view does.
void BM_CheckWhileAJobRuns(benchmark::State& state) {
  const std::string workspace = std::filesystem::canonical(largeWorkspace()).native();
  auto watch = velta::RepositoryWatch::take(workspace);
  if (!watch) std::abort();
  const bool view = state.range(0) == 0;
  state.SetLabel(view ? "hooks held by the view" : "no view");
  watch->keepPending(!view);
  for (auto _ : state) benchmark::DoNotOptimize(watch->checkWhileRunning());
  watch->check();
}
BENCHMARK(BM_CheckWhileAJobRuns)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
