// The windowed app: makes the QApplication, the stores, the shell and the main window, then runs
// the event loop until Quit (or the last window closes while no tray icon shows). Returns the
// process's exit status.
//
// With VELTA_APP_BENCH set the app measures itself and ends: "startup" writes the milliseconds
// from process start to the first painted main window ("first-paint-ms N") to standard error and
// exits 0; "idle" waits 2 s after that paint and writes the resident memory ("idle-rss-mb N").
#pragma once

#include <signal.h>

#include <memory>

class QSocketNotifier;
class QWidget;

namespace velta {

class AppShell;

inline constexpr const char* kNoDisplayMessage =
    "No display to open the app's window on: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
    "These run without one: velta-agent --run \"<task>\", --run-mock, --verify, --verify-policy, --load-vault "
    "or --run-ui-smoke.\n";

int runWindowedApp(int argc, char** argv);

// While it lives, SIGTERM, SIGHUP and SIGINT end the app as shell.quitOnSignal() does, from the
// event loop; destroyed, the signals' earlier handling is back. One at a time per process.
class EndSignalWatch {
 public:
  explicit EndSignalWatch(AppShell& shell);
  ~EndSignalWatch();
  EndSignalWatch(const EndSignalWatch&) = delete;
  EndSignalWatch& operator=(const EndSignalWatch&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction before_[3] = {};
};

// The Settings window's content over the shell's stores, as the app shows it.
QWidget* settingsContent(AppShell& shell);

// Whether Qt will find a platform to draw on: a display, or a platform named in the environment or
// on the command line.
bool displayAvailable(int argc, char** argv);

// Milliseconds since this process started, from /proc; 0 when unreadable.
double millisecondsSinceProcessStart();
// The resident set size in MiB, from /proc; 0 when unreadable.
double residentMegabytes();

}  // namespace velta
