// One conversation, against the same fake provider on loopback (an OpenAI-style endpoint
// answering three streamed turns: a plan and one command, a plan update, the answer; and the
// title request), four ways: as the command line runs it (the loop's events read on a thread of
// its own), through a RunController without views, in the app's task page and in the whole main
// window (the prompt given to the input bar and run as its button runs it, until the page shows
// the stored answer). Each figure is the median of several runs; the breakdown says where a
// run's time goes: until the first model request (preparing the run), the turns and the tools
// between them, from the last turn to the loop's end event, from there to the run stored in the
// task, from there to the answer shown, and the title request that follows; and what the main
// thread spent its time on meanwhile. BM_MainWindowExtra sets window and command-line runs side
// by side in turn. With the argument 1, a program runs one run only, the first of a fresh
// process, to be timed from outside.
// The engine first: Qt's `emit` macro would break its headers.
#include "runtime/run_assembly.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "cli/cli_approval_presenter.h"
#include "providers/provider_clients.h"
#include "state/background_work.h"
#include "state/run_controller.h"
#include "support/bench_support.h"
#include "support/loopback_server.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/task/conversation_view.h"
#include "views/task/input_bar_view.h"
#include "views/task/run_cards.h"
#include "views/task/task_detail_view.h"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

constexpr int kRuns = 9;
constexpr char kPrompt[] = "Create a demo folder";
constexpr char kCommand[] = "echo hello && mkdir demo && ls";

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string chunk(const nlohmann::json& delta, const char* finish = nullptr) {
  nlohmann::json choice{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}};
  nlohmann::json body{{"id", "c-1"}, {"object", "chat.completion.chunk"}, {"model", "fake-agent"}};
  if (finish) {
    choice["finish_reason"] = finish;
    body["usage"] = {{"prompt_tokens", 900}, {"completion_tokens", 90}, {"total_tokens", 990}};
  }
  body["choices"] = nlohmann::json::array({choice});
  return "data: " + body.dump() + "\n\n";
}

std::string toolCall(int index, const std::string& id, const std::string& name, const std::string& arguments) {
  return chunk({{"tool_calls", {{{"index", index}, {"id", id}, {"type", "function"},
                                 {"function", {{"name", name}, {"arguments", arguments}}}}}}});
}

// The turn a chat request asks for, by the tool results it carries.
std::string turnFor(const nlohmann::json& body) {
  int results = 0;
  for (const auto& message : body.value("messages", nlohmann::json::array()))
    if (message.value("role", "") == "tool") ++results;
  std::string stream;
  if (results == 0) {
    stream += chunk({{"role", "assistant"}, {"content", "I'll draft a plan, then run the command."}});
    stream += toolCall(0, "call_plan_1", "update_plan",
                       R"({"items":[{"title":"Run the demo command","status":"active"},)"
                       R"({"title":"Verify the demo folder exists","status":"pending"}]})");
    stream += toolCall(1, "call_bash_1", "bash", nlohmann::json{{"command", kCommand}}.dump());
    stream += chunk(nlohmann::json::object(), "tool_calls");
  } else if (results <= 2) {
    stream += chunk({{"content", "The command succeeded — marking the plan done."}});
    stream += toolCall(0, "call_plan_2", "update_plan",
                       R"({"items":[{"title":"Run the demo command","status":"done"},)"
                       R"({"title":"Verify the demo folder exists","status":"done"}]})");
    stream += chunk(nlohmann::json::object(), "tool_calls");
  } else {
    stream += chunk({{"content", "Done. I ran `"}});
    stream += chunk({{"content", std::string(kCommand) + "`: it printed `hello` and created `demo/`."}});
    stream += chunk({{"content", ""}}, "stop");
  }
  return stream + "data: [DONE]\n\n";
}

// The fake provider: every request answered by what it asks for, each one's arrival noted.
struct FakeProvider {
  LoopbackServer server;
  std::mutex mutex;
  std::vector<Clock::time_point> turns;  // streamed requests, in order
  std::optional<Clock::time_point> titleAsked;

  FakeProvider() {
    server.setGate([this](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
      const auto at = Clock::now();
      const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      std::lock_guard lock(mutex);
      if (!body.is_object()) return ScriptedResponse::whole(400, R"({"error":{"message":"malformed"}})");
      if (!body.value("stream", false)) {
        titleAsked = at;
        return ScriptedResponse::whole(
            200, R"({"id":"t-1","object":"chat.completion","model":"fake-agent","choices":[{"index":0,)"
                 R"("message":{"role":"assistant","content":"Create the demo folder"},"finish_reason":"stop"}],)"
                 R"("usage":{"prompt_tokens":60,"completion_tokens":5,"total_tokens":65}})");
      }
      turns.push_back(at);
      return ScriptedResponse::eventStream(turnFor(body), 1 << 16);
    });
  }

  void reset() {
    std::lock_guard lock(mutex);
    turns.clear();
    titleAsked.reset();
  }

  AIModel model() const {
    AIModel model;
    model.id = "fake-agent";
    model.provider = ProviderID::custom;
    model.displayName = "Fake Agent";
    model.contextWindow = 128'000;
    model.maxOutputTokens = 8'192;
    model.capabilities.tools = true;
    model.capabilities.streaming = true;
    model.customBaseURL = server.baseURL() + "/v1";
    return model;
  }
};

// The main thread's time by the kind of event it was handling (outermost events only): the
// model's batches and the workers' results arrive as queued calls, the frame and animation
// timers as timer events, painting as update requests.
class TimingApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  struct Share {
    double ms = 0;
    int count = 0;
  };
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0 || !counting_) {
      ++depth_;
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    ++depth_;
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double ms = msBetween(start, Clock::now());
    Share& share = shares_[kindOf(event->type())];
    share.ms += ms;
    ++share.count;
    if (marked_) {
      marked_ = false;
      markedMs_ = ms;
    }
    --depth_;
    return handled;
  }
  // The event being handled now: how long its handling took, once it has.
  void markCurrent() { marked_ = true; }
  double markedMs() const { return markedMs_; }
  void count(bool on) {
    counting_ = on;
    if (on) shares_.clear();
  }
  const std::map<std::string, Share>& shares() const { return shares_; }

 private:
  static std::string kindOf(QEvent::Type type) {
    switch (type) {
      case QEvent::MetaCall: return "queued_calls";
      case QEvent::Timer: return "timers";
      case QEvent::UpdateRequest:
      case QEvent::Paint: return "paint";
      case QEvent::LayoutRequest: return "layout";
      case QEvent::DeferredDelete: return "deletes";
      default: return "other";
    }
  }
  int depth_ = 0;
  bool counting_ = false;
  bool marked_ = false;
  double markedMs_ = 0;
  std::map<std::string, Share> shares_;
};

// What one run's clock showed; zero where the variant has no such point.
struct Timeline {
  Clock::time_point started, endEvent, stored, shown, titled;
  double processCpuMs = 0, mainCpuMs = 0;  // from the start to the run shown (or stored)
  std::vector<Clock::time_point> turns;
  std::optional<Clock::time_point> titleAsked;
  bool completed = false;
  std::map<std::string, TimingApplication::Share> mainThread;  // by kind of event, over the run
  double mainBusyAtStored = 0;  // the main thread's handling time until the run was stored
  double startCallMs = 0;  // the run button's call: start() and what the views do with it
  double storeCallMs = 0;  // the main thread's call that stores the run and what the views do then
};

// Medians over the runs, by figure.
struct Figures {
  std::map<std::string, std::vector<double>> mainThreadMs, mainThreadEvents;
  std::vector<double> startCall, storeCall, mainBusy, mainBusyAfterStored, processCpu, mainCpu;
  std::vector<double> total, toFirstRequest, turnsAndTools, lastTurnToEnd, endToStored, storedToShown;
  std::vector<double> titleAsked, titled;

  void add(const Timeline& t, bool page) {
    const Clock::time_point done = page ? t.shown : t.stored.time_since_epoch().count() ? t.stored : t.endEvent;
    total.push_back(msBetween(t.started, done));
    for (const auto& [kind, share] : t.mainThread) {
      mainThreadMs[kind].push_back(share.ms);
      mainThreadEvents[kind].push_back(share.count);
    }
    double busy = 0;
    for (const auto& [kind, share] : t.mainThread) busy += share.ms;
    mainBusy.push_back(busy);
    if (page) mainBusyAfterStored.push_back(busy - t.mainBusyAtStored);
    if (page) startCall.push_back(t.startCallMs);
    if (t.stored.time_since_epoch().count()) storeCall.push_back(t.storeCallMs);
    processCpu.push_back(t.processCpuMs);
    mainCpu.push_back(t.mainCpuMs);
    if (t.turns.size() == 3) {
      toFirstRequest.push_back(msBetween(t.started, t.turns[0]));
      turnsAndTools.push_back(msBetween(t.turns[0], t.turns[2]));
      lastTurnToEnd.push_back(msBetween(t.turns[2], t.endEvent));
    }
    if (t.stored.time_since_epoch().count()) endToStored.push_back(msBetween(t.endEvent, t.stored));
    if (page) storedToShown.push_back(msBetween(t.stored, t.shown));
    if (t.titleAsked) titleAsked.push_back(msBetween(t.stored, *t.titleAsked));
    if (t.titled.time_since_epoch().count()) titled.push_back(msBetween(t.stored, t.titled));
  }

  void report(benchmark::State& state) const {
    auto put = [&](const char* name, const std::vector<double>& samples) {
      if (!samples.empty()) state.counters[name] = bench::percentile(samples, 50);
    };
    put("run_ms", total);
    put("to_first_request_ms", toFirstRequest);
    put("turns_and_tools_ms", turnsAndTools);
    put("last_turn_to_end_ms", lastTurnToEnd);
    put("end_to_stored_ms", endToStored);
    put("stored_to_shown_ms", storedToShown);
    put("title_asked_after_stored_ms", titleAsked);
    put("titled_after_stored_ms", titled);
    put("process_cpu_ms", processCpu);
    put("main_thread_cpu_ms", mainCpu);
    put("main_busy_ms", mainBusy);
    put("main_busy_after_stored_ms", mainBusyAfterStored);
    put("start_call_ms", startCall);
    put("store_call_ms", storeCall);
    for (const auto& [kind, samples] : mainThreadMs) put(("main_" + kind + "_ms").c_str(), samples);
    for (const auto& [kind, samples] : mainThreadEvents) put(("main_" + kind + "_n").c_str(), samples);
    state.SetIterationTime(bench::percentile(total, 50) / 1000.0);
  }
};

TimingApplication* timing() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }

double cpuMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time of the process and of this thread over a span.
struct CpuSpan {
  double process = cpuMs(CLOCK_PROCESS_CPUTIME_ID), thread = cpuMs(CLOCK_THREAD_CPUTIME_ID);
  CpuSpan() { timing()->count(true); }
  void end(Timeline& t) const {
    timing()->count(false);
    t.mainThread = timing()->shares();
    t.processCpuMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process;
    t.mainCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - thread;
  }
};

void settleWorkers() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  BackgroundWork::instance().waitForAll();
  QApplication::processEvents();
}

// Runs the main thread's event loop until `done` holds (looked at every 2 ms, the loop idle
// between); false after 20 s.
bool pumpUntil(const std::function<bool()>& done) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  const auto limit = Clock::now() + std::chrono::seconds(20);
  bool held = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    held = done();
    if (held || Clock::now() > limit) loop.quit();
  });
  poll.start(2);
  loop.exec();
  return held;
}

// The command line's road: the run's objects assembled as `velta-agent --run` assembles them,
// its events read until the end event.
Timeline headlessRun(FakeProvider& provider, const std::filesystem::path& dataFolder) {
  const PersistenceService persistence(dataFolder);
  Timeline t;
  const CpuSpan cpu;
  t.started = Clock::now();
  auto policy = makeRunPolicy(SafetyMode::autonomous, std::make_shared<CLIApprovalPresenter>(true, false, Ansi{}),
                              persistence);
  auto workspace = WorkspaceManager::create(kPrompt, persistence);
  RunObjects run = assembleRun(RunParts{provider.model(), makeProviderClient(ProviderID::custom, provider.model().customBaseURL),
                                        "bench-key", workspace, policy, AgentConfiguration::Default()});
  AgentEventStream events = run.loop->run(kPrompt);
  while (auto event = events->next()) {
    if (const auto* end = event->as<AgentEvent::RunFinished>()) {
      t.endEvent = Clock::now();
      t.completed = end->outcome.kind == AgentRunOutcome::Kind::completed;
    }
  }
  cpu.end(t);
  return t;
}

// A task as "New Task" makes it: its first run takes its title from the prompt, then asks the model.
AgentTask newTask(const AIModel& model) {
  AgentTask task;
  task.title = "New Task";
  task.modelID = model.id;
  task.providerID = model.provider;
  task.safetyMode = SafetyMode::autonomous;
  return task;
}

// Marks the end event and the stored outcome as the controller publishes them.
// Marks the moment the title request's answer renames the task (neither its first title nor the
// one taken from the prompt). Connected while `context` lives.
void watchTitle(TaskStore& store, const Uuid& id, Timeline& t, QObject& context) {
  const std::string first = store.task(id)->title;
  QObject::connect(&store, &TaskStore::tasksChanged, &context, [&store, id, &t, first] {
    if (t.titled.time_since_epoch().count()) return;
    const auto task = store.task(id);
    if (task && task->title != first && task->title != AgentTask::titleFromPrompt(kPrompt)) t.titled = Clock::now();
  });
}

// Connected while `context` lives.
void watch(RunController& controller, Timeline& t, QObject& context) {
  QObject::connect(&controller, &RunController::runStatusChanged, &context, [&] {
    if (controller.runStatus() == AgentRunStatus::finished && !t.endEvent.time_since_epoch().count())
      t.endEvent = Clock::now();
  });
  QObject::connect(&controller, &RunController::outcomeChanged, &context, [&] {
    if (controller.outcome()) {
      t.stored = Clock::now();
      timing()->markCurrent();
      t.mainBusyAtStored = 0;
      for (const auto& [kind, share] : timing()->shares()) t.mainBusyAtStored += share.ms;
      t.completed = controller.outcome()->kind == AgentRunOutcome::Kind::completed;
    }
  });
}

Timeline controllerRun(FakeProvider& provider, AppEnvironment& environment) {
  const AgentTask task = newTask(provider.model());
  environment.tasks().setTasks({task});
  environment.tasks().save(task);
  Timeline t;
  QObject watching;
  RunController* controller = environment.hub().controller(task.id);
  watch(*controller, t, watching);
  watchTitle(environment.tasks(), task.id, t, watching);
  const CpuSpan cpu;
  t.started = Clock::now();
  controller->start(kPrompt, provider.model(), std::nullopt, nullptr, std::nullopt);
  pumpUntil([&] { return controller->outcome().has_value(); });
  cpu.end(t);
  pumpUntil([&] { return t.titled.time_since_epoch().count() != 0; });
  t.storeCallMs = timing()->markedMs();
  return t;
}

bool showsAnswer(const TaskDetailView& page) {
  if (!page.conversation() || !page.controller() || page.controller()->isRunning()) return false;
  for (QWidget* row : page.conversation()->rows())
    if (qobject_cast<AgentAnswerBubbleView*>(row) && row->isVisible()) return true;
  return false;
}

// The prompt run from the page of a new task, until the page shows the stored answer.
Timeline runFromPage(TaskDetailView& page, AppEnvironment& environment, const Uuid& taskID) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  Timeline t;
  QObject watching;
  watch(*page.controller(), t, watching);
  watchTitle(environment.tasks(), taskID, t, watching);
  page.inputBar()->setText(kPrompt);
  const CpuSpan cpu;
  t.started = Clock::now();
  page.inputBar()->trigger();
  t.startCallMs = msBetween(t.started, Clock::now());
  pumpUntil([&] { return showsAnswer(page); });
  t.shown = Clock::now();
  cpu.end(t);
  pumpUntil([&] { return t.titled.time_since_epoch().count() != 0; });
  t.storeCallMs = timing()->markedMs();
  return t;
}

Timeline pageRun(FakeProvider& provider, AppEnvironment& environment, UiServices& services) {
  const AgentTask task = newTask(provider.model());
  environment.tasks().setTasks({task});
  environment.tasks().save(task);
  TaskDetailView page(environment, services, [] {}, task.id);
  page.resize(1100, 800);
  page.show();
  return runFromPage(page, environment, task.id);
}

// The whole main window (sidebar, header, page), the task selected as a click in the sidebar
// selects it.
Timeline windowRun(FakeProvider& provider, AppEnvironment& environment, UiServices& services) {
  const AgentTask task = newTask(provider.model());
  environment.tasks().setTasks({task});
  environment.tasks().save(task);
  AppShellOptions options;
  options.trayAvailable = false;
  options.quit = [] {};
  AppShell shell(environment, services, options);
  shell.showMainWindow();
  environment.tasks().setSelectedID(task.id);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  auto* page = qobject_cast<TaskDetailView*>(shell.mainWindow()->view().detail());
  if (!page) return {};
  return runFromPage(*page, environment, task.id);
}

// One run in a fresh data folder, with what the provider saw.
template <typename Run>
Timeline runOnce(FakeProvider& provider, Run& run) {
  QTemporaryDir folder;
  const std::filesystem::path data = std::filesystem::path(folder.path().toStdString()) / "VeltaAgent";
  provider.reset();
  Timeline t = run(provider, data);
  {
    std::lock_guard lock(provider.mutex);
    t.turns = provider.turns;
    t.titleAsked = provider.titleAsked;
  }
  settleWorkers();
  return t;
}

// state.range(0) runs after one that warms the caches; with 1, that one run alone, as the first
// run of a freshly started program (for timing whole processes).
template <typename Run>
void measure(benchmark::State& state, bool page, Run run) {
  setenv("VELTA_CUSTOM_API_KEY", "bench-key", 1);
  FakeProvider provider;
  Figures figures;
  const int64_t runs = state.range(0);
  int completed = 0;
  double first = 0;
  for (auto _ : state) {
    for (int64_t i = runs > 1 ? -1 : 0; i < runs; ++i) {
      const Timeline t = runOnce(provider, run);
      if (i <= 0) first = msBetween(t.started, page ? t.shown : t.stored.time_since_epoch().count() ? t.stored : t.endEvent);
      if (i < 0) continue;
      completed += t.completed;
      figures.add(t, page);
    }
  }
  figures.report(state);
  state.counters["first_run_ms"] = first;
  state.counters["completed"] = completed;
}

Timeline commandLineRoad(FakeProvider& provider, const std::filesystem::path& data) { return headlessRun(provider, data); }

Timeline controllerRoad(FakeProvider& provider, const std::filesystem::path& data) {
  AppEnvironment environment{AppEnvironmentOptions{data, {}}};
  environment.catalog().setCustomModels({provider.model()});
  return controllerRun(provider, environment);
}

Timeline pageRoad(FakeProvider& provider, const std::filesystem::path& data) {
  AppEnvironment environment{AppEnvironmentOptions{data, {}}};
  environment.catalog().setCustomModels({provider.model()});
  RecordingUiServices services;
  return pageRun(provider, environment, services);
}

Timeline windowRoad(FakeProvider& provider, const std::filesystem::path& data) {
  AppEnvironment environment{AppEnvironmentOptions{data, {}}};
  environment.catalog().setCustomModels({provider.model()});
  RecordingUiServices services;
  return windowRun(provider, environment, services);
}

void BM_CommandLineRoad(benchmark::State& state) { measure(state, false, commandLineRoad); }
BENCHMARK(BM_CommandLineRoad)->Arg(kRuns)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ControllerWithoutViews(benchmark::State& state) { measure(state, false, controllerRoad); }
BENCHMARK(BM_ControllerWithoutViews)->Arg(kRuns)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TaskPage(benchmark::State& state) { measure(state, true, pageRoad); }
BENCHMARK(BM_TaskPage)->Arg(kRuns)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainWindow(benchmark::State& state) { measure(state, true, windowRoad); }
BENCHMARK(BM_MainWindow)->Arg(kRuns)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The app's extra as pairs: a run in the main window, then the same conversation on the command
// line's road, in turn, so a machine whose speed drifts moves both alike; the median of the
// differences, and of the main window's stored-to-shown span.
void BM_MainWindowExtra(benchmark::State& state) {
  setenv("VELTA_CUSTOM_API_KEY", "bench-key", 1);
  FakeProvider provider;
  std::vector<double> extra, window, line;
  for (auto _ : state) {
    runOnce(provider, windowRoad);
    runOnce(provider, commandLineRoad);
    for (int64_t i = 0; i < state.range(0); ++i) {
      const Timeline a = runOnce(provider, windowRoad);
      const Timeline b = runOnce(provider, commandLineRoad);
      window.push_back(msBetween(a.started, a.shown));
      line.push_back(msBetween(b.started, b.endEvent));
      extra.push_back(window.back() - line.back());
    }
  }
  state.counters["extra_ms"] = bench::percentile(extra, 50);
  state.counters["window_run_ms"] = bench::percentile(window, 50);
  state.counters["command_line_run_ms"] = bench::percentile(line, 50);
  state.SetIterationTime(bench::percentile(extra, 50) / 1000.0);
}
BENCHMARK(BM_MainWindowExtra)->Arg(15)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runOffscreenBenchmarks(argc, argv, bench::Animations::play, [](int& count, char** arguments) {
    return std::make_unique<TimingApplication>(count, arguments);
  });
}
