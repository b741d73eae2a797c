// The app's task list at the size of a long-used install: 1,000 task files of 20 MB in all, 5 MB
// of it message text. Measures the store's start (reading and decoding every file), the derived
// sidebar (filter + date groups) without and with a search word, and saving one 1 MB task.
#include <benchmark/benchmark.h>

#include <chrono>

#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>

#include "model/agent_task.h"
#include "platform/folders.h"
#include "state/task_store.h"

namespace {

using namespace velta;
namespace fs = std::filesystem;

constexpr int kTasks = 1'000;

std::string words(std::mt19937& random, size_t bytes) {
  static const char* vocabulary[] = {"list",   "files",  "folder", "report", "build",  "the",  "of",
                                     "script", "update", "check",  "output", "errors", "photo", "copy"};
  std::string out;
  while (out.size() < bytes) {
    out += vocabulary[random() % std::size(vocabulary)];
    out += ' ';
  }
  return out;
}

// A task of about `messageBytes` of message text and `recordBytes` of tool output in its steps.
AgentTask makeTask(std::mt19937& random, int index, size_t messageBytes, size_t recordBytes) {
  AgentTask task;
  task.title = "Task number " + std::to_string(index);
  task.updatedAt = now() - std::chrono::hours(index);
  task.createdAt = task.updatedAt;
  task.modelID = "claude-sonnet-5";
  for (int m = 0; m < 4; ++m) {
    TaskMessage message;
    message.kind = m % 2 == 0 ? TaskMessage::Kind::user : TaskMessage::Kind::agentRun;
    message.text = words(random, messageBytes / 4);
    if (message.kind == TaskMessage::Kind::agentRun) {
      AgentStep step;
      step.index = 1;
      step.text = "Looking at the folder.";
      AgentToolInvocation call;
      call.call = {"call-1", "shell", R"({"command":"ls -la"})", std::nullopt};
      call.result = ToolResult{"call-1", words(random, recordBytes / 2), false};
      step.toolInvocations.push_back(call);
      message.steps = std::vector<AgentStep>{step};
    }
    task.messages.push_back(std::move(message));
  }
  return task;
}

// One persistence root holding the 1,000 files, made once per process.
const PersistenceService& populatedRoot() {
  static const PersistenceService root = [] {
    fs::path folder = temporaryDirectory() / ("velta-state-bench-" + std::to_string(::getpid()));
    PersistenceService made(folder);
    TaskStore store(made);
    std::mt19937 random(7);
    for (int i = 0; i < kTasks; ++i) store.save(makeTask(random, i, 5'000, 14'000));
    return made;
  }();
  return root;
}

void BM_TaskStoreStart(benchmark::State& state) {
  const PersistenceService& root = populatedRoot();
  uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(root.rootDirectory() / "Tasks")) bytes += entry.file_size();
  for (auto _ : state) {
    TaskStore store(root);
    if (store.tasks().size() != size_t(kTasks)) state.SkipWithError("tasks missing");
  }
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_TaskStoreStart)->Unit(benchmark::kMillisecond);

void BM_SidebarGroups(benchmark::State& state) {
  TaskStore store(populatedRoot());
  // A word found nowhere makes the search read every title and message.
  store.setSearchText(state.range(0) == 0 ? "" : "invoices");
  for (auto _ : state) {
    auto filtered = store.filteredTasks();
    auto groups = store.sidebarGroups();
    benchmark::DoNotOptimize(filtered.data());
    benchmark::DoNotOptimize(groups.data());
  }
}
BENCHMARK(BM_SidebarGroups)->Arg(0)->Arg(1)->ArgNames({"search"})->Unit(benchmark::kMillisecond);

void BM_SaveLargeTask(benchmark::State& state) {
  PersistenceService root(temporaryDirectory() / ("velta-state-bench-save-" + std::to_string(::getpid())));
  TaskStore store(root);
  std::mt19937 random(11);
  AgentTask task = makeTask(random, 0, 200'000, 800'000);
  store.setTasks({task});
  size_t bytes = root.encode(task.toJSON()).size();
  // The whole write, and apart from it the caller's share (the rest is on the store's writer).
  double callerMs = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    store.update(task, false);
    callerMs = std::max(callerMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    store.waitForWrites();
  }
  state.counters["MB"] = double(bytes) / 1e6;
  state.counters["caller_ms"] = callerMs;
  fs::remove_all(root.rootDirectory());
}
BENCHMARK(BM_SaveLargeTask)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(temporaryDirectory() / ("velta-state-bench-" + std::to_string(::getpid())), ec);
  return 0;
}
