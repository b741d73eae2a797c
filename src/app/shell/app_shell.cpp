#include "app/shell/app_shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QShortcut>

#include <QVBoxLayout>

#include <memory>

#include "app/quick/quick_task_controller.h"
#include "app/shell/main_window.h"
#include "app/shell/new_task.h"
#include "app/shell/transfer_quit_dialog.h"
#include "exec/kernel/containment.h"
#include "platform/error_line.h"
#include "state/background_work.h"
#include "ui/services/transcript_export_flow.h"
#include "views/settings/settings_data_files.h"

namespace velta {

namespace {

// Says each failed write of a store, naming what and why.
template <typename Store>
void announceSaveProblems(Store& store, AppShell& shell, const std::string& place) {
  QObject::connect(&store, &Store::saveProblemChanged, &shell, [&store, &shell, place] {
    const std::optional<std::string> problem = store.saveProblem();
    if (!problem) return;
    shell.sayFailure(place, Notice{"A setting could not be saved.",
                                   store.savedWhat() + ": " + *problem +
                                       "\nThe change is kept while the app runs and saved again with the next change.",
                                   {}});
  });
}

}  // namespace

AppShell::AppShell(AppEnvironment& environment, UiServices& services, AppShellOptions options)
    : environment_(environment), services_(services), options_(std::move(options)) {
  theme_.setMode(environment_.appearance().themeMode());
  connect(&environment_.appearance(), &AppearanceStore::themeModeChanged, this,
          [this] { theme_.setMode(environment_.appearance().themeMode()); });
  // A new accent repaints in place: the palette is rebuilt, nothing typed is lost.
  connect(&environment_.appearance(), &AppearanceStore::accentChanged, this, [this] { theme_.refresh(); });

  // Every failed write is said in the window (the task page says it for its task too).
  connect(&environment_.tasks(), &TaskStore::saveFailuresChanged, this, [this] {
    if (environment_.tasks().saveFailures().empty()) return;
    // The same files failing for the same reasons are one failure, whatever the tasks are called now.
    std::string what;
    for (const auto& [id, reason] : environment_.tasks().saveFailures())
      what += environment_.tasks().taskFilePath(id).string() + ": " + reason + "\n";
    sayFailure("tasks", unsavedTasksNotice(environment_.tasks()), what);
  });
  // A folder the person asked to delete with its task, and that stayed.
  connect(&environment_.tasks(), &TaskStore::workspaceNotRemoved, this,
          [this](const QString& folder, const QString& reason) {
            sayFailure("workspace",
                       Notice{"The workspace folder could not be deleted.",
                              folder.toStdString() + " was not wholly deleted. Left as they are: " +
                                  reason.toStdString() + ". The task is deleted.",
                              {}});
          });
  // An import may end after Settings closed: what it could not save is said in the window too.
  connect(&environment_.tasks(), &TaskStore::importRunningChanged, this, [this] {
    const auto& last = environment_.tasks().lastImport();
    if (environment_.tasks().importRunning() || !last || !last->outcome || cancellingForSignal_) return;
    const ImportOutcome& outcome = *last->outcome;
    if (outcome.failed == 0 && last->readNote.empty()) return;
    std::string what;
    if (outcome.failed > 0)
      what = std::to_string(outcome.failed) + (outcome.failed == 1 ? " task" : " tasks") + " could not be saved in " +
             environment_.tasks().tasksFolder().string() + ": " + outcome.failure + ".";
    // Part of the file not read (a cut, records too large) is said too: those tasks are not here.
    if (!last->readNote.empty()) what += (what.empty() ? "" : " ") + last->readNote;
    sayFailure("import", Notice{"Some tasks could not be imported.", what, {}});
  });
  // An export may end after Settings closed: what it could not write is said in the window too,
  // unless Settings or Quit's dialog shows it.
  connect(&environment_.tasks(), &TaskStore::exportRunningChanged, this, [this] {
    const auto& last = environment_.tasks().lastExport();
    if (environment_.tasks().exportRunning() || !last || !last->failed || quitDialog_ || settingsShown() ||
        cancellingForSignal_)
      return;
    sayFailure("export", Notice{"The export did not write everything.", last->message, {}});
  });

  // The key rows say a failed key save themselves.
  announceSaveProblems(environment_.appearance(), *this, "appearance");
  announceSaveProblems(environment_.settings(), *this, "agent settings");
  announceSaveProblems(environment_.templates(), *this, "templates");
  announceSaveProblems(environment_.personas(), *this, "personas");

  TrayActions actions;
  actions.selectTask = [this](const Uuid& id) {
    environment_.tasks().setSelectedID(id);
    showMainWindow();
  };
  actions.newTask = [this] {
    newTask(newTaskTrigger::Plain{});
    showMainWindow();
  };
  actions.quickTask = [this] { showQuickTask(); };
  // With no dock to reopen it, the tray brings back a closed main window.
  actions.openApp = [this] { showMainWindow(); };
  actions.quit = [this] { quit(); };
  tray_ = std::make_unique<TrayIcon>(environment_.tasks(), trayIconSetting_, std::move(actions),
                                     options_.trayAvailable, this);
}

AppShell::~AppShell() {
  delete quitDialog_;  // it acts on the store, which may go before the application does
  delete mainWindow_;
  delete settingsWindow_;
}

void AppShell::showMainWindow() {
  if (!mainWindow_) {
    mainWindow_ = new MainWindow(*this);
    // Before the first show's notices, so that they stand over the window, not behind it.
    services_.setWindow(mainWindow_);
  }
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
  if (!quickTask_) {
    QuickTaskOptions quick = options_.quickTask;
    if (!quick.bringAppForward) quick.bringAppForward = [this] { showMainWindow(); };
    if (!quick.onPanelMade) quick.onPanelMade = [this](QWidget& panel) { addQuitShortcut(panel); };
    if (!quick.trayShown) quick.trayShown = [this] { return tray_->shown(); };
    quickTask_ = std::make_unique<QuickTaskController>(environment_, services_, std::move(quick));
    quickTask_->installHotKey();
    // Once a start: what this kernel cannot hold the commands to, without holding up the window.
    if (auto gap = containmentGap(ExecutionLimit::workspace)) {
      writeErrorLine(containmentNotice(*gap));
      services_.notify("Commands run with the gate alone", toQString(containmentNotice(*gap)));
    }
    // Once, when the window first shows: a task folder that could not be read, the task files
    // loading left aside.
    if (const auto& problem = environment_.tasks().folderProblem())
      services_.alert("The task list could not be read.",
                      toQString("The tasks folder " + environment_.tasks().tasksFolder().string() +
                                " could not be read: " + *problem +
                                ". No task is listed, and none is saved until it can be read."));
    // The task files loading left aside.
    if (!environment_.tasks().skippedFiles().empty()) {
      const Notice notice = skippedFilesNotice(environment_.tasks());
      services_.alert(toQString(notice.title), toQString(notice.message), toQString(notice.details));
    }
  }
}

void AppShell::sayFailure(const std::string& place, const Notice& notice, const std::string& what) {
  // Every write of a store names a new temporary file: the same failure must still match.
  auto key = std::make_pair(place, what.empty() ? failureIdentity(notice) : failureIdentity(what));
  if (!openNotices_.insert(key).second) return;  // in view already
  QPointer<AppShell> self(this);
  services_.alertUntilClosed(toQString(notice.title), toQString(notice.message), toQString(notice.details),
                             [self, key] {
                               if (self) self->openNotices_.erase(key);
                             });
}

void AppShell::showQuickTask() {
  if (quickTask_) quickTask_->show();
}

void AppShell::newTask(const NewTaskTrigger& trigger) { velta::newTask(environment_, trigger); }

void AppShell::openSettingsWindow() {
  if (!settingsWindow_) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(options_.settingsContent ? options_.settingsContent(*this) : new QWidget);
    addQuitShortcut(*window);
    settingsWindow_ = window;
  }
  // It opens over the main window, centred on it, not wherever the window manager puts it.
  if (!settingsWindow_->isVisible() && mainWindow_ && mainWindow_->isVisible()) {
    settingsWindow_->adjustSize();
    QRect frame = settingsWindow_->frameGeometry();
    frame.moveCenter(mainWindow_->frameGeometry().center());
    settingsWindow_->move(frame.topLeft());
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void AppShell::addQuitShortcut(QWidget& window) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
  connect(shortcut, &QShortcut::activated, this, [this] { quit(); });
}

void AppShell::exportSelected(TaskTranscriptExporter::Format format) {
  const auto& selected = environment_.tasks().selectedID();
  if (!selected) return;
  if (auto task = environment_.tasks().task(*selected))
    presentTranscriptExport(services_, *task, format, environment_.tasks().textsFolder());
}

void AppShell::toggleCommandPalette() {
  environment_.uiState().setShowCommandPalette(!environment_.uiState().showCommandPalette());
}

void AppShell::browseTemplates() { environment_.uiState().setShowTemplateBrowser(true); }

void AppShell::requestAuditLog() {
  environment_.uiState().setAuditLogRequest(environment_.uiState().auditLogRequest() + 1);
}

void AppShell::mainWindowClosed() {
  if (!tray_->shown()) quit();
}

void AppShell::quit() {
  TaskStore& tasks = environment_.tasks();
  if (tasks.importRunning() || tasks.exportRunning()) {
    // A backup under way is never dropped unasked: the person waits for it or cancels it.
    if (quitDialog_) {
      quitDialog_->raise();
      quitDialog_->activateWindow();
      return;
    }
    auto* dialog = new TransferQuitDialog(tasks, mainWindow_);
    quitDialog_ = dialog;
    connect(dialog, &TransferQuitDialog::quitNow, this, [this, dialog] {
      const TransferProgress::Kind kind = dialog->kind();
      dialog->close();
      sayTransferAtQuit(kind);
      quit();
    });
    dialog->show();
    return;
  }
  endApp();
}

void AppShell::quitOnSignal() {
  TaskStore& tasks = environment_.tasks();
  if (ending_ || !(tasks.importRunning() || tasks.exportRunning())) return endApp();
  if (cancellingForSignal_) return;
  cancellingForSignal_ = true;
  const TransferProgress::Kind kind =
      tasks.exportRunning() ? TransferProgress::Kind::exporting : TransferProgress::Kind::importing;
  // Its answer no longer matters: the work is cancelled here.
  delete quitDialog_;
  auto waiting = std::make_shared<QMetaObject::Connection>();
  auto ended = [this, kind, waiting] {
    TaskStore& store = environment_.tasks();
    if (store.importRunning() || store.exportRunning()) return;
    disconnect(*waiting);
    sayTransferAtQuit(kind);
    // Cancelled unasked: what it kept is said where the app's end is read.
    if (kind == TransferProgress::Kind::exporting && store.lastExport() && store.lastExport()->cancelled)
      writeErrorLine("The export was cancelled, as the app was asked to end: " + store.lastExport()->message);
    if (kind == TransferProgress::Kind::importing && store.lastImport() && store.lastImport()->cancelled)
      writeErrorLine("The import was cancelled, as the app was asked to end: " +
                     settings::importResultOutcome(*store.lastImport()).message);
    endApp();
  };
  *waiting = connect(&tasks, kind == TransferProgress::Kind::exporting ? &TaskStore::exportRunningChanged
                                                                       : &TaskStore::importRunningChanged,
                     this, ended);
  tasks.cancelTransfer();
}

void AppShell::endApp() {
  if (ending_) return;
  ending_ = true;
  emit endingBegan();
  // A transcript or audit-log export under way ends unwritten rather than hold the end.
  BackgroundWork::instance().stopFileWork();
  RunLink& runs = environment_.runs();
  if (runs.cancelAll) runs.cancelAll();
  // Each cancelled run is stored with its steps, as Stop does, before the app ends.
  auto end = [this] {
    if (options_.quit) return options_.quit();
    // quit() lets the windows close first; exit() only to carry a failure's status.
    if (quitStatus_ == 0) return QCoreApplication::quit();
    QCoreApplication::exit(quitStatus_);
  };
  if (runs.whenEnded) {
    runs.whenEnded(end);
  } else {
    end();
  }
}

void AppShell::sayTransferAtQuit(TransferProgress::Kind kind) {
  const TaskStore& tasks = environment_.tasks();
  if (kind == TransferProgress::Kind::exporting) {
    const auto& last = tasks.lastExport();
    if (last && last->failed) {
      writeErrorLine("The export did not finish: " + last->message);
      quitStatus_ = 1;
    }
    return;
  }
  const auto& last = tasks.lastImport();
  if (last && (!last->outcome || last->outcome->failed > 0)) {
    // What it could not bring in is said where the app's end is read, and the app fails.
    writeErrorLine("The import did not finish: " +
                   (last->outcome ? std::to_string(last->outcome->failed) + " of its tasks could not be saved: " +
                                        last->outcome->failure
                                  : last->readFailure));
    quitStatus_ = 1;
  }
  if (last && last->outcome && !last->readNote.empty()) {
    writeErrorLine("The import did not read all of its file: " + last->readNote);
    quitStatus_ = 1;
  }
}

void AppShell::endRunsNow() {
  RunLink& runs = environment_.runs();
  if (runs.cancelAll) runs.cancelAll();
  if (runs.whenEnded) {
    QEventLoop waiting;
    bool ended = false;
    runs.whenEnded([&] {
      ended = true;
      waiting.quit();
    });
    if (!ended) waiting.exec();
  }
  // The session may end the process soon after asking: what the runs stored goes to disk now.
  environment_.tasks().waitForWrites();
}

}  // namespace velta
