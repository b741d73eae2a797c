#include "views/settings/advanced_settings_tab.h"

#include "state/background_work.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/tray.h"
#include "views/settings/settings_data_files.h"
#include "views/settings/settings_widgets.h"
#include "views/settings/shortcuts_settings_tab.h"

namespace velta {

using namespace settings;

namespace {

constexpr char kImportRunning[] = "An import is already running; try again when it has finished.";
constexpr char kExportRunning[] = "An export is running; try again when it has finished.";

QPushButton* smallButton(const QString& title) {
  auto* button = new QPushButton(title);
  button->setFont(veltaFont(FontFamily::system, 11));
  return button;
}

QString dataFolderCaption(const std::filesystem::path& root) {
  return QString("Tasks, settings, personas, templates, and the encrypted key vault live in %1/. The vault (vault.vl) "
                 "is bound to this computer and can't be decrypted elsewhere.")
      .arg(QString::fromStdString(root.string()));
}

}  // namespace

AdvancedSettingsTab::AdvancedSettingsTab(TaskStore* tasks, UiServices& services, MenuBarExtraSetting& menuBarExtra,
                                         PersistenceService persistence, QWidget* parent)
    : QWidget(parent),
      tasks_(tasks),
      services_(services),
      menuBarExtra_(menuBarExtra),
      persistence_(std::move(persistence)) {
  QVBoxLayout* form = scrolledForm(*this);
  auto caption = [this](const QString& text) {
    QLabel* label = captionLabel(text);
    captions_.push_back(label);
    return label;
  };
  auto labelled = [](QVBoxLayout* body, const QString& label, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label));
    row->addStretch();
    row->addWidget(button);
    body->addLayout(row);
  };

  QVBoxLayout* body = nullptr;
  form->addWidget(sectionBox("Tray", body));
  tray_ = new QCheckBox("Show Velta Agent in the tray");
  tray_->setChecked(menuBarExtra_.enabled());
  body->addWidget(tray_);
  noTray_ = captionLabel("This desktop has no tray, so no tray icon can show; the switch takes effect on a desktop "
                         "with one.");
  noTray_->hide();
  body->addWidget(noTray_);
  trayHelp_ = caption({});
  body->addWidget(trayHelp_);
  setQuickKeyRefusal(std::nullopt);

  form->addWidget(sectionBox("Data", body));
  revealData_ = smallButton("Reveal in File Manager");
  revealWorkspaces_ = smallButton("Reveal in File Manager");
  labelled(body, "Data folder", revealData_);
  labelled(body, "Workspaces folder", revealWorkspaces_);
  body->addWidget(caption(dataFolderCaption(persistence_.rootDirectory())));

  form->addWidget(sectionBox("Audit logs", body));
  auditExport_ = smallButton("Export\u2026");
  labelled(body, "All executed actions, across every task", auditExport_);
  body->addWidget(caption("Concatenates each task workspace's append-only audit.jsonl (one JSON entry per executed "
                          "action) into a single export."));

  form->addWidget(sectionBox("Tasks", body));
  auto* taskRow = new QHBoxLayout;
  taskExport_ = smallButton("Export All Tasks\u2026");
  taskImport_ = smallButton("Import Tasks\u2026");
  taskRow->addWidget(taskExport_);
  taskRow->addWidget(taskImport_);
  taskRow->addStretch();
  body->addLayout(taskRow);
  body->addWidget(caption("Exports task records (titles, prompts, run histories, settings) as JSON. Workspaces are "
                          "folders on disk and are not embedded."));
  progressRow_ = new QWidget;
  auto* progressLayout = new QVBoxLayout(progressRow_);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progress_ = captionLabel({});
  progressLayout->addWidget(progress_);
  auto* barRow = new QHBoxLayout;
  progressBar_ = new QProgressBar;
  progressBar_->setTextVisible(false);
  progressBar_->setMaximumHeight(8);
  cancel_ = smallButton("Cancel");
  barRow->addWidget(progressBar_, 1);
  barRow->addWidget(cancel_);
  progressLayout->addLayout(barRow);
  progressRow_->hide();
  body->addWidget(progressRow_);

  status_ = captionLabel({});
  status_->hide();
  form->addWidget(status_);
  form->addStretch();

  taskExport_->setEnabled(tasks_ != nullptr);
  taskImport_->setEnabled(tasks_ != nullptr);
  auditExport_->setEnabled(tasks_ != nullptr);
  if (tasks_) {
    showTransfer();
    connect(tasks_, &TaskStore::transferChanged, this, &AdvancedSettingsTab::showTransfer);
    connect(cancel_, &QPushButton::clicked, tasks_, &TaskStore::cancelTransfer);
    connect(tasks_, &TaskStore::exportRunningChanged, this, [this] {
      showTransfer();
      if (tasks_->exportRunning() || !tasks_->lastExport()) return;
      showStatus(QString::fromStdString(tasks_->lastExport()->message), tasks_->lastExport()->failed);
      emit fileWorkFinished();
    });
    // The import is the app's: it may have begun in an earlier tab, and ends whether or not
    // this one is still open.
    connect(tasks_, &TaskStore::importRunningChanged, this, [this] {
      showTransfer();
      if (tasks_->importRunning() || !tasks_->lastImport()) return;
      const FileOutcome outcome = importResultOutcome(*tasks_->lastImport());
      showStatus(QString::fromStdString(outcome.message), outcome.failed);
      emit fileWorkFinished();
    });
  }

  connect(tray_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != menuBarExtra_.enabled()) menuBarExtra_.setEnabled(on);
  });
  connect(&menuBarExtra_, &MenuBarExtraSetting::changed, this, [this](bool on) {
    const QSignalBlocker blocker(tray_);
    tray_->setChecked(on && tray_->isEnabledTo(this));
  });
  connect(revealData_, &QPushButton::clicked, this, [this] { services_.reveal(persistence_.rootDirectory()); });
  connect(revealWorkspaces_, &QPushButton::clicked, this,
          [this] { services_.reveal(persistence_.workspacesDirectory()); });
  connect(auditExport_, &QPushButton::clicked, this, &AdvancedSettingsTab::exportAuditLogs);
  connect(taskExport_, &QPushButton::clicked, this, &AdvancedSettingsTab::exportTasks);
  connect(taskImport_, &QPushButton::clicked, this, &AdvancedSettingsTab::importTasks);
  refresh();
}

void AdvancedSettingsTab::setQuickKeyRefusal(const std::optional<std::string>& refusal) {
  if (refusal) {
    trayHelp_->setText("The tray icon shows running-task status and offers New Task, Quick Task, and quick access to "
                       "running tasks. " + quickKeyUnavailableNote(*refusal));
  } else {
    trayHelp_->setText("The tray icon shows running-task status and offers New Task, Quick Task (" +
                       QKeySequence("Alt+Space").toString(QKeySequence::NativeText) +
                       "), and quick access to running tasks.");
  }
}

void AdvancedSettingsTab::setTrayAvailable(bool available) {
  const QSignalBlocker blocker(tray_);
  tray_->setChecked(available && menuBarExtra_.enabled());
  tray_->setEnabled(available);
  noTray_->setVisible(!available);
}

void AdvancedSettingsTab::showStatus(const QString& message, bool failed) {
  statusFailed_ = failed;
  status_->setText(message);
  status_->show();
  refresh();
}

void AdvancedSettingsTab::exportAuditLogs() {
  if (!tasks_) return;
  // The list as it is when the button is pressed.
  std::vector<std::optional<std::string>> sources;
  for (const AgentTask& task : tasks_->tasks()) sources.push_back(task.workspacePath);
  QPointer<AdvancedSettingsTab> self(this);
  services_.chooseSaveFile({"velta-agent-audit.jsonl", "JSON Lines (*.jsonl)", "jsonl"},
                           [self, sources = std::move(sources)](std::optional<std::filesystem::path> file) {
                             if (!file || !self) return;
                             // The app's end stops it: what it had not written is not written.
                             BackgroundWork::instance().startFileWork([self, sources, file = *file](std::stop_token stop) {
                               FileOutcome outcome = settings::exportAuditLogs(sources, file, stop);
                               BackgroundWork::post(self, [outcome](AdvancedSettingsTab& tab) {
                                 tab.showStatus(QString::fromStdString(outcome.message), outcome.failed);
                                 emit tab.fileWorkFinished();
                               });
                             });
                           });
}

void AdvancedSettingsTab::exportTasks() {
  if (!tasks_) return;
  if (tasks_->importRunning() || tasks_->exportRunning()) {
    sayBusy();
    return;
  }
  // The list as it is when the button is pressed.
  std::vector<AgentTask> list = tasks_->tasks();
  QPointer<AdvancedSettingsTab> self(this);
  QPointer<TaskStore> store(tasks_);
  services_.chooseSaveFile({"velta-agent-tasks.json", "JSON (*.json)", "json"},
                           [self, store, list = std::move(list), texts = tasks_->textsFolder()](
                               std::optional<std::filesystem::path> file) {
                             if (!file || !store) return;
                             const bool begun = store->beginExport(
                                 list, [texts, file = *file](const std::vector<AgentTask>& tasks, const TransferWatch& watch) {
                                   const FileOutcome outcome =
                                       settings::exportTasks(tasks, texts, file, kTaskRecordLimit, &watch);
                                   return ExportResult{outcome.message, outcome.failed, outcome.cancelled};
                                 });
                             if (!begun && self) self->sayBusy();
                           });
}

void AdvancedSettingsTab::importTasks() {
  if (!tasks_) return;
  if (tasks_->importRunning() || tasks_->exportRunning()) {
    sayBusy();
    return;
  }
  QPointer<AdvancedSettingsTab> self(this);
  QPointer<TaskStore> store(tasks_);
  services_.chooseOpenFile("JSON (*.json)", [self, store](std::optional<std::filesystem::path> file) {
    if (!file || !store) return;
    const bool begun = store->beginImport(taskExportReader(*file));
    if (!begun && self) self->sayBusy();
  });
}

void AdvancedSettingsTab::sayBusy() {
  showStatus(QString::fromUtf8(tasks_ && tasks_->exportRunning() ? kExportRunning : kImportRunning), true);
}

void AdvancedSettingsTab::showTransfer() {
  const bool busy = tasks_ && (tasks_->importRunning() || tasks_->exportRunning());
  taskExport_->setEnabled(tasks_ != nullptr && !busy);
  taskImport_->setEnabled(tasks_ != nullptr && !busy);
  const std::optional<TransferProgress>& transfer = tasks_ ? tasks_->transfer() : std::nullopt;
  progressRow_->setVisible(transfer.has_value());
  if (!transfer) return;
  progress_->setText(QString::fromStdString(transferProgressText(*transfer)));
  // Busy while the count is not known, as in the import's first reading.
  progressBar_->setRange(0, transfer->total > 0 ? int(std::min<size_t>(transfer->total, INT_MAX)) : 0);
  if (transfer->total > 0) progressBar_->setValue(int(std::min(transfer->done, transfer->total)));
  cancel_->setEnabled(!transfer->cancelling);
}

void AdvancedSettingsTab::refresh() {
  tintText(*noTray_, tokenColor(*this, ColorToken::warning));
  for (QLabel* label : captions_) tintText(*label, tokenColor(*this, ColorToken::textTertiary));
  tintText(*status_, tokenColor(*this, statusFailed_ ? ColorToken::danger : ColorToken::success));
  tintText(*progress_, tokenColor(*this, ColorToken::textSecondary));
}

}  // namespace velta
