// The "Advanced" tab: the tray icon switch, the data folders, the audit-log export and the task
// export and import. Choosers and the file manager go through UiServices; file work runs on a
// worker and posts its status back; the last outcome shows under the sections, a failure in the
// danger colour. A task export or import is handed to the task store, which finishes it whether
// or not the tab stays open; while one runs both buttons are disabled, and any open tab shows how
// far it has come, with a Cancel button, and how it ended.
//
// The tray switch writes through the app's MenuBarExtraSetting, so the tray icon shows or hides
// at once.
//
// Thread rule: main thread.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "model/persistence.h"
#include "state/task_store.h"
#include "ui/services/ui_services.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velta {

class MenuBarExtraSetting;

class AdvancedSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  AdvancedSettingsTab(TaskStore* tasks, UiServices& services, MenuBarExtraSetting& menuBarExtra,
                      PersistenceService persistence, QWidget* parent = nullptr);

  void exportAuditLogs();
  void exportTasks();
  void importTasks();
  void refresh();
  // Without a tray on the desktop the switch is off and greyed, and a line says why.
  void setTrayAvailable(bool available);
  // The tray's help names Alt+Space only where the key works; elsewhere it says why it does not,
  // in the Shortcuts tab's words.
  void setQuickKeyRefusal(const std::optional<std::string>& refusal);
  QLabel* trayHelp() const { return trayHelp_; }

  // For tests and the gallery.
  QCheckBox* trayToggle() const { return tray_; }
  QLabel* noTrayNote() const { return noTray_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* auditExportButton() const { return auditExport_; }
  QPushButton* taskExportButton() const { return taskExport_; }
  QPushButton* taskImportButton() const { return taskImport_; }
  QPushButton* revealDataButton() const { return revealData_; }
  QPushButton* revealWorkspacesButton() const { return revealWorkspaces_; }
  QLabel* progressLabel() const { return progress_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Shows an outcome as the tab would.
  void showStatus(const QString& message, bool failed);

 signals:
  // An export or import finished and its status is shown.
  void fileWorkFinished();

 private:
  TaskStore* tasks_;
  UiServices& services_;
  MenuBarExtraSetting& menuBarExtra_;
  PersistenceService persistence_;
  bool statusFailed_ = false;
  QCheckBox* tray_ = nullptr;
  QLabel* noTray_ = nullptr;
  QLabel* trayHelp_ = nullptr;
  QPushButton* revealData_ = nullptr;
  QPushButton* revealWorkspaces_ = nullptr;
  QPushButton* auditExport_ = nullptr;
  QPushButton* taskExport_ = nullptr;
  QPushButton* taskImport_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* progressRow_ = nullptr;
  QLabel* progress_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QLabel*> captions_;

  // Shows the export or import under way, or hides the row; the buttons follow.
  void showTransfer();
  // Says why a second export or import was not begun.
  void sayBusy();
};

}  // namespace velta
