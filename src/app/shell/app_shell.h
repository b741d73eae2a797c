// AppShell: the windowed app's root. It holds what the views share besides the stores: the
// appearance applier, the desktop services, the one main window, the one settings window, the
// tray icon and the quick-task controller, which is made (and its hot key installed) the first
// time the main window shows, and never again. Closing the main window keeps the app while the
// tray icon shows, else quits.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/quick/quick_task_controller.h"
#include "state/task_store.h"
#include "state/transcript_exporter.h"
#include "ui/design/theme_applier.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/tray.h"

namespace velta {

class MainWindow;
class QuickTaskController;

// The routines every view of the main window shares.
class ShellRoutines {
 public:
  virtual ~ShellRoutines() = default;
  virtual void newTask(const NewTaskTrigger& trigger) = 0;
  virtual void openSettingsWindow() = 0;
};

class AppShell;

struct AppShellOptions {
  std::optional<bool> trayAvailable;  // absent: ask the desktop
  std::function<void()> quit;         // absent: the application's own quit
  // The settings window's content; an empty pane when absent.
  std::function<QWidget*(AppShell&)> settingsContent;
  QuickTaskOptions quickTask;  // tests replace the global grab
};

class AppShell final : public QObject, public ShellRoutines {
  Q_OBJECT

 public:
  AppShell(AppEnvironment& environment, UiServices& services, AppShellOptions options = {});
  ~AppShell() override;

  AppEnvironment& environment() { return environment_; }
  UiServices& services() { return services_; }
  ThemeApplier& theme() { return theme_; }
  MenuBarExtraSetting& trayIconSetting() { return trayIconSetting_; }
  TrayIcon& tray() { return *tray_; }

  // Makes the main window on first use; shows, raises and activates it.
  void showMainWindow();
  MainWindow* mainWindow() const { return mainWindow_; }
  // None until the main window was first shown.
  QuickTaskController* quickTask() const { return quickTask_.get(); }
  void showQuickTask();

  void newTask(const NewTaskTrigger& trigger) override;
  void openSettingsWindow() override;
  QWidget* settingsWindow() const { return settingsWindow_; }

  // Exports the selected task's transcript; nothing without a selected, stored task.
  void exportSelected(TaskTranscriptExporter::Format format);
  void toggleCommandPalette();
  void browseTemplates();
  void requestAuditLog();

  // The main window was closed: keep running while the tray shows, else quit.
  void mainWindowClosed();
  // Cancels every run and ends the app once they are stored. While a task export or import runs
  // it asks first (TransferQuitDialog: wait for it, or cancel it and quit); one that could not
  // write or bring in everything is named on standard error and makes the app end with status 1.
  void quit();
  // An end signal (SIGTERM, SIGHUP, SIGINT): nobody is there to answer Quit's question, so a task
  // export or import under way is cancelled as its Cancel does (what is whole stays), each run is
  // stored as quit() stores it, and the app ends. Repeated signals change nothing.
  void quitOnSignal();
  // Whether the app has begun to end: it takes no more hand-overs from later starts.
  bool ending() const { return ending_; }
  // Quit's question while an export or import runs; none when not asked.
  QDialog* quitDialog() const { return quitDialog_; }
  // The status the app ends with when quit() ends it.
  int quitStatus() const { return quitStatus_; }
  // The same without ending the app, waiting here: when the desktop session ends.
  void endRunsNow();
  // Ctrl+Q quits from `window` as it does from the main window's menu.
  void addQuitShortcut(QWidget& window);
  // Says a failure of `place` (a store, the import) in a window that stays, once per failure: a
  // notice of the same place and failure still open is not shown again; any other is, also while
  // one is open. The failure is `what` when given (the files and reasons, not how the notice
  // names them), else the notice's text; either compared by failureIdentity.
  void sayFailure(const std::string& place, const Notice& notice, const std::string& what = {});

 private:
  AppEnvironment& environment_;
  UiServices& services_;
  AppShellOptions options_;
  ThemeApplier theme_;
  MenuBarExtraSetting trayIconSetting_;
  std::unique_ptr<TrayIcon> tray_;
  QPointer<MainWindow> mainWindow_;
  std::unique_ptr<QuickTaskController> quickTask_;
  QPointer<QWidget> settingsWindow_;
  std::set<std::pair<std::string, std::string>> openNotices_;  // place and failureIdentity of each open
  QPointer<QDialog> quitDialog_;
  int quitStatus_ = 0;

  bool ending_ = false;

  // Whether the Settings window is open, where the Advanced tab says how an export or import ended.
  bool settingsShown() const { return settingsWindow_ && settingsWindow_->isVisible(); }
  bool cancellingForSignal_ = false;

  // What of the ended export or import Quit waited for failed, on standard error; sets the status.
  void sayTransferAtQuit(TransferProgress::Kind kind);
  // Cancels every run and ends the app once they are stored.
  void endApp();

 signals:
  // The app has begun to end (endApp).
  void endingBegan();
};

}  // namespace velta
