#include "app/shell/windowed_app.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/quick/quick_task_controller.h"
#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "exec/kernel/containment.h"
#include "exec/after_command.h"
#include "platform/error_line.h"
#include "platform/export_file.h"
#include "platform/single_instance.h"
#include "safety/analysis/shell_analyzer.h"
#include "ui/controls/card_arming.h"
#include "ui/design/desktop_scheme_portal.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/settings/settings_view.h"

namespace velta {

double millisecondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22 (start time in clock ticks since boot) counts from after the command name.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  std::ifstream uptimeFile("/proc/uptime");
  double uptime = 0;
  if (!(uptimeFile >> uptime)) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (ticks <= 0 || field.empty()) return 0;
  return (uptime - std::stod(field) / ticks) * 1000.0;
}

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

namespace {

// Waits for the main window's first paint, then reports what the benchmark variable asks.
class BenchmarkProbe : public QObject {
 public:
  BenchmarkProbe(QByteArray mode, QWidget& window) : mode_(std::move(mode)) { window.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      watched->removeEventFilter(this);
      const double elapsed = millisecondsSinceProcessStart();
      if (mode_ == "idle") {
        QTimer::singleShot(2000, [] {
          std::fprintf(stderr, "idle-rss-mb %.1f\n", residentMegabytes());
          QCoreApplication::exit(0);
        });
      } else {
        std::fprintf(stderr, "first-paint-ms %.1f\n", elapsed);
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
      }
    }
    return false;
  }

 private:
  QByteArray mode_;
  bool painted_ = false;
};

// The end signals of a session or of `kill`: written to a pipe the event loop reads, so the app
// ends as Quit does (each run stored, an export or import cancelled) rather than where it stood.
int endSignalPipe[2] = {-1, -1};
constexpr int kEndSignals[3] = {SIGTERM, SIGHUP, SIGINT};

void onEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(endSignalPipe[1], &byte, 1);
  errno = saved;
}

// The last stretch of the app's end. Once the event loop has returned and the stores are saved,
// what is left (workers told to stop, windows going) gets `within`; a worker that cannot stop at
// once (a long PDF's layout) does not hold the process past it: the exports under way are removed,
// the commands ended, and the process ends with its status.
class EndDeadline {
 public:
  ~EndDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  void arm(int status, std::chrono::seconds within) {
    watcher_ = std::thread([this, status, within] {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, within, [this] { return done_; })) return;
      writeErrorLine("Velta Agent ends without waiting longer for its background work; an export under way is "
                     "not written.");
      ExportFile::removeAllUnderWay();
      finishAfterWork();
      std::fflush(nullptr);
      ::_exit(status);
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread watcher_;
};

// How long a start waits for an app that holds the folder but does not listen: one starting,
// before it listens, or one ending, which stops listening as it begins to end and is gone within
// its own bound.
constexpr auto kEndingAppWait = std::chrono::seconds(20);

// Becomes the data folder's app, or hands over to the one that is (nullopt: end with `status`).
std::optional<SingleInstance> claimDataFolder(const std::filesystem::path& folder, int& status) {
  const auto began = std::chrono::steady_clock::now();
  bool saidWaiting = false;
  for (;;) {
    SingleInstance instance;
    try {
      instance = SingleInstance::claim(folder);
    } catch (const std::exception& error) {
      writeErrorLine(std::string("Velta Agent cannot guard its data folder: ") + error.what() +
                     "; a second app on it is not stopped.");
      return SingleInstance();
    }
    switch (instance.state()) {
      case SingleInstance::Claim::owner:
        if (!instance.listenProblem().empty()) {
          writeErrorLine("Velta Agent cannot listen for later starts: " + instance.listenProblem() +
                         "; a later start cannot bring this window forward.");
        }
        return instance;
      case SingleInstance::Claim::unguarded:
        writeErrorLine("Velta Agent cannot guard its data folder: " + instance.reason() +
                       "; a second app on it is not stopped.");
        return instance;
      case SingleInstance::Claim::taken:
        break;
    }
    const std::string running = "Velta Agent is already running on " + folder.string();
    status = 1;
    switch (SingleInstance::handOver(folder)) {
      case SingleInstance::HandOver::raised:
        writeErrorLine(running + "; its window was brought forward.");
        status = 0;
        return std::nullopt;
      case SingleInstance::HandOver::foreign:
        writeErrorLine(running + ", but another user's process holds its hand-over socket; no window was brought forward.");
        return std::nullopt;
      case SingleInstance::HandOver::noAnswer:
        writeErrorLine(running + ", but it did not answer; no window was brought forward.");
        return std::nullopt;
      case SingleInstance::HandOver::noListener:
        break;
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    if (waited >= kEndingAppWait) {
      writeErrorLine(running + ", but it does not listen for later starts; no window was brought forward.");
      return std::nullopt;
    }
    if (!saidWaiting && waited >= std::chrono::seconds(1)) {
      saidWaiting = true;
      writeErrorLine(running + ", which takes no hand-over now (it may be starting or ending); waiting up to " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kEndingAppWait).count()) +
                     " s for it.");
    }
    ::usleep(250'000);
  }
}

}  // namespace

EndSignalWatch::EndSignalWatch(AppShell& shell) {
  if (::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(endSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, &shell, [&shell] {
    char bytes[16];
    while (::read(endSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    shell.quitOnSignal();
  });
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kEndSignals[i], &action, &before_[i]);
}

EndSignalWatch::~EndSignalWatch() {
  if (!notifier_) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kEndSignals[i], &before_[i], nullptr);
  notifier_.reset();
  ::close(endSignalPipe[0]);
  ::close(endSignalPipe[1]);
  endSignalPipe[0] = endSignalPipe[1] = -1;
}

bool displayAvailable(int argc, char** argv) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform") return true;
  }
  return false;
}

QWidget* settingsContent(AppShell& shell) {
  AppEnvironment& env = shell.environment();
  SettingsStores stores{env.appearance(), env.vault(), env.catalog(), env.settings(), env.personas()};
  stores.tasks = &env.tasks();
  stores.menuBarExtra = &shell.trayIconSetting();
  stores.services = &shell.services();
  stores.persistence = env.persistence();
  stores.trayAvailable = shell.tray().available();
  if (QuickTaskController* quick = shell.quickTask()) stores.quickKeyRefusal = quick->hotKeyRefusal();
  return new SettingsView(std::move(stores));
}

int runWindowedApp(int argc, char** argv) {
  // Qt aborts the process when it finds no display; say so and end instead.
  if (!displayAvailable(argc, argv)) {
    std::fputs(kNoDisplayMessage, stderr);
    return 1;
  }
  int refused = 0;
  std::optional<SingleInstance> instance = claimDataFolder(PersistenceService::shared().rootDirectory(), refused);
  if (!instance) return refused;
  // Before the application: it bounds the application's own end.
  EndDeadline deadline;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velta Agent");
  QApplication::setDesktopFileName("velta-agent");
  // Closing the main window decides for itself whether the app goes on.
  QApplication::setQuitOnLastWindowClosed(false);
  // From the first key on: a key held down before a card shows must be known as held.
  KeyHolds::instance();

  // The shell says what the kernel cannot hold; the gate only needs to know whether it holds all.
  ShellCommandAnalyzer::setLimitsHeld(containmentHolds(ExecutionLimit::workspace));
  AppEnvironment environment;
  DesktopUiServices services;
  AppShellOptions options;
  options.settingsContent = settingsContent;
  AppShell shell(environment, services, std::move(options));
  // What a killed earlier run left half-done, before anything new is written.
  const std::filesystem::path unfinished = environment.tasks().unfinishedFolder();
  for (const std::filesystem::path& file : ExportFile::sweepUnfinished(unfinished))
    writeErrorLine("Removed " + file.string() + ", the part of an export an earlier run of the app did not finish.");
  ExportFile::setRecordFolder(unfinished);
  environment.tasks().sweepLeftovers();
  DesktopSchemePortal portal(shell.theme());
  shell.showMainWindow();
  EndSignalWatch endSignals(shell);
  // Logging out: the session may end the process soon after asking, so the runs end here.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &shell, [&shell](QSessionManager&) { shell.endRunsNow(); });
  std::unique_ptr<QSocketNotifier> handOvers;
  if (instance->listenFd() >= 0) {
    handOvers = std::make_unique<QSocketNotifier>(instance->listenFd(), QSocketNotifier::Read);
    QObject::connect(handOvers.get(), &QSocketNotifier::activated, &shell, [&] {
      if (instance->acceptRequest()) shell.showMainWindow();
    });
  }
  // An app that is ending brings no window forward: a later start waits for it to be gone.
  QObject::connect(&shell, &AppShell::endingBegan, &shell, [&] {
    handOvers.reset();
    instance->stopListening();
  });

  std::unique_ptr<BenchmarkProbe> probe;
  if (const QByteArray mode = qgetenv("VELTA_APP_BENCH"); !mode.isEmpty())
    probe = std::make_unique<BenchmarkProbe>(mode, shell.mainWindow()->view());
  const int status = exitStatusAfterSavingStores(environment.savedStores(),
                                                 exitStatusAfterSaving(environment.tasks(), app.exec()));
  handOvers.reset();
  instance->stopListening();
  deadline.arm(status, std::chrono::seconds(5));
  return status;
}

}  // namespace velta
