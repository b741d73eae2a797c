#include "app/shell/windowed_app.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
#include "platform/error_line.h"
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
// ends as Quit does (each run stored) rather than where it stood.
int endSignalPipe[2] = {-1, -1};

void onEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(endSignalPipe[1], &byte, 1);
  errno = saved;
}

std::unique_ptr<QSocketNotifier> watchEndSignals(AppShell& shell) {
  if (::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(endSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &shell, [&shell] {
    char bytes[16];
    while (::read(endSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    shell.quit();
  });
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  return notifier;
}

// Becomes the data folder's app, or hands over to the one that is (nullopt: end with `status`).
std::optional<SingleInstance> claimDataFolder(const std::filesystem::path& folder, int& status) {
  // The other app may be just starting, before it listens, or just ending, before its lock goes.
  for (int attempt = 0;; ++attempt) {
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
    if (attempt >= 20) {
      writeErrorLine(running + ", but it does not listen for later starts; no window was brought forward.");
      return std::nullopt;
    }
    ::usleep(250'000);
  }
}

}  // namespace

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
  DesktopSchemePortal portal(shell.theme());
  shell.showMainWindow();
  std::unique_ptr<QSocketNotifier> endSignals = watchEndSignals(shell);
  // Logging out: the session may end the process soon after asking, so the runs end here.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &shell, [&shell](QSessionManager&) { shell.endRunsNow(); });
  std::unique_ptr<QSocketNotifier> handOvers;
  if (instance->listenFd() >= 0) {
    handOvers = std::make_unique<QSocketNotifier>(instance->listenFd(), QSocketNotifier::Read);
    QObject::connect(handOvers.get(), &QSocketNotifier::activated, &shell, [&] {
      if (instance->acceptRequest()) shell.showMainWindow();
    });
  }

  std::unique_ptr<BenchmarkProbe> probe;
  if (const QByteArray mode = qgetenv("VELTA_APP_BENCH"); !mode.isEmpty())
    probe = std::make_unique<BenchmarkProbe>(mode, shell.mainWindow()->view());
  const int status = exitStatusAfterSaving(environment.tasks(), app.exec());
  return exitStatusAfterSavingStores(environment.savedStores(), status);
}

}  // namespace velta
