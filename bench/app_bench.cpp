// The windowed app with 200 tasks across the sidebar's groups, on the offscreen platform: start
// to first painted main window (this program started again as the app, which reports the time
// itself), resident memory after 2 s idle, and one search keystroke re-rendered in the sidebar.
// Run as `bench_app_bench --windowed` it is the app.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "app/shell/sidebar_view.h"
#include "app/shell/windowed_app.h"
#include "support/bench_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"

namespace {

using namespace velta;
namespace fs = std::filesystem;

constexpr int kTasks = 200;

fs::path dataHome() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/velta-app-bench-XXXXXX";
    const fs::path made = mkdtemp(pattern);
    const fs::path root = made / "VeltaAgent";
    fs::create_directories(root / "Tasks");
    const PersistenceService persistence(root);
    for (int i = 0; i < kTasks; ++i) {
      AgentTask task;
      task.title = "Task number " + std::to_string(i);
      // Spread over 40 days: every group gets some.
      task.updatedAt = now() - std::chrono::hours(i * 5);
      task.createdAt = task.updatedAt;
      task.pinned = i % 25 == 0;
      task.status = i % 3 == 0 ? AgentTaskStatus::done : AgentTaskStatus::idle;
      task.modelID = "claude-sonnet-5";
      TaskMessage message;
      message.text = "Please look at the files of project " + std::to_string(i) + " and tidy them.";
      task.messages = {message};
      persistence.writeJSON(root / "Tasks" / (task.id.toString() + ".json"), task.toJSON());
    }
    return made;
  }();
  return folder;
}

// The number after `key` in the app's standard error, for one start in `mode`.
double runApp(const char* mode, const char* key) {
  // The app draws on the same screen as the benchmarks in this process.
  const std::string command = "VELTA_APP_BENCH=" + std::string(mode) + " QT_QPA_PLATFORM='" +
                              qgetenv("QT_QPA_PLATFORM").toStdString() + "' VELTA_ANIMATIONS=off XDG_DATA_HOME='" +
                              dataHome().string() + "' /proc/" + std::to_string(getpid()) +
                              "/exe --windowed 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[256];
  double value = -1;
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (text.rfind(key, 0) == 0) value = std::atof(text.c_str() + std::strlen(key));
  }
  pclose(pipe);
  return value;
}

void BM_StartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    const double ms = runApp("startup", "first-paint-ms ");
    if (ms < 0) state.SkipWithError("the app reported no first paint");
    state.SetIterationTime(ms / 1000.0);
  }
}
BENCHMARK(BM_StartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_IdleResidentMemory(benchmark::State& state) {
  double megabytes = 0;
  for (auto _ : state) megabytes = runApp("idle", "idle-rss-mb ");
  state.counters["rss_mb"] = megabytes;
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The main window shown over the bench's data folder, with its first events handled.
struct OpenWindow {
  OpenWindow() : environment({dataHome() / "VeltaAgent"}), shell(environment, services, {.trayAvailable = false}) {
    shell.showMainWindow();
    QApplication::processEvents();
  }
  SidebarView& sidebar() { return shell.mainWindow()->view().sidebar(); }

  AppEnvironment environment;
  RecordingUiServices services;
  AppShell shell;
};

void BM_SearchKeystroke(benchmark::State& state) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome().string()));
  OpenWindow window;
  SidebarView& sidebar = window.sidebar();
  const char* queries[] = {"task number 1", "task number 12", "tidy", ""};
  size_t i = 0;
  for (auto _ : state) {
    window.environment.tasks().setSearchText(queries[i++ % std::size(queries)]);
    // The new layout, then the paint: all a keystroke costs before it shows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    sidebar.repaint();
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 20,000 tasks imported into the open window: the main thread's share is taking the list's ids,
// adding the tasks to the list and the sidebar's answer to that, up to the next paint (choosing
// them and writing their files happen on a worker and are not counted).
void BM_ImportTwentyThousandIntoTheWindow(benchmark::State& state) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome().string()));
  std::vector<AgentTask> incoming;
  for (int i = 0; i < 20'000; ++i) {
    AgentTask task;
    task.title = "Imported task " + std::to_string(i);
    task.createdAt = task.updatedAt = Date() - std::chrono::hours(i);
    incoming.push_back(std::move(task));
  }
  for (auto _ : state) {
    OpenWindow window;
    AppEnvironment& environment = window.environment;
    SidebarView& sidebar = window.sidebar();
    std::vector<AgentTask> copy = incoming;
    // On the main thread: the list's ids; on a worker: the choice and the files (not counted).
    const auto started = std::chrono::steady_clock::now();
    TaskStore::ImportBasis basis = environment.tasks().importBasis();
    double mainMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ImportWritten written;
    written.tasks = TaskStore::planImport(basis, std::move(copy)).tasks;
    const auto merging = std::chrono::steady_clock::now();
    environment.tasks().mergeImported(std::move(written));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    sidebar.repaint();
    mainMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - merging).count();
    state.counters["main_thread_ms"] = mainMs;
    state.SetIterationTime(mainMs / 1000);
  }
}
BENCHMARK(BM_ImportTwentyThousandIntoTheWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--windowed") return runWindowedApp(argc, argv);
  const int rc = velta::bench::runOffscreenBenchmarks(argc, argv, velta::bench::Animations::jumpToEnd);
  std::error_code error;
  fs::remove_all(dataHome(), error);
  return rc;
}
