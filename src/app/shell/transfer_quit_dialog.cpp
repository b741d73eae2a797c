#include "app/shell/transfer_quit_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "views/settings/settings_data_files.h"

namespace velta {

TransferQuitDialog::TransferQuitDialog(TaskStore& tasks, QWidget* parent)
    : QDialog(parent),
      tasks_(tasks),
      kind_(tasks.exportRunning() ? TransferProgress::Kind::exporting : TransferProgress::Kind::importing) {
  setWindowTitle("Quit Velta Agent");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  headline_ = new QLabel(exporting() ? "Velta Agent is exporting tasks." : "Velta Agent is importing tasks.");
  QFont bold = headline_->font();
  bold.setBold(true);
  headline_->setFont(bold);
  // The export's own words may name files of any length.
  message_ = new QLabel(exporting() ? "Quitting now cancels the export: no file is written, and a file already there "
                                      "stays as it was. Or wait, and Velta Agent quits when the export has ended."
                                    : "Quitting now cancels the import: the tasks imported so far are kept, the others "
                                      "are not. Or wait, and Velta Agent quits when the import has ended.");
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setMinimumWidth(380);
  progress_ = new QLabel;
  bar_ = new QProgressBar;
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(8);
  layout->addWidget(headline_);
  layout->addWidget(message_);
  layout->addWidget(progress_);
  layout->addWidget(bar_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancelAndQuit_ = new QPushButton(exporting() ? "Cancel Export and Quit" : "Cancel Import and Quit");
  wait_ = new QPushButton("Wait");
  quit_ = new QPushButton("Quit");
  quit_->hide();
  buttons->addWidget(cancelAndQuit_);
  buttons->addWidget(wait_);
  buttons->addWidget(quit_);
  layout->addLayout(buttons);
  // Waiting loses nothing: it is what Return does.
  wait_->setDefault(true);

  connect(wait_, &QPushButton::clicked, this, [this] {
    chosen_ = true;
    wait_->setEnabled(false);
    message_->setText(exporting() ? "Velta Agent quits when the export has ended."
                                  : "Velta Agent quits when the import has ended.");
  });
  connect(cancelAndQuit_, &QPushButton::clicked, this, [this] {
    chosen_ = true;
    wait_->setEnabled(false);
    cancelAndQuit_->setEnabled(false);
    tasks_.cancelTransfer();
  });
  connect(quit_, &QPushButton::clicked, this, &TransferQuitDialog::quitNow);
  connect(&tasks_, &TaskStore::transferChanged, this, &TransferQuitDialog::showProgress);
  connect(&tasks_, exporting() ? &TaskStore::exportRunningChanged : &TaskStore::importRunningChanged, this, [this] {
    if (!(exporting() ? tasks_.exportRunning() : tasks_.importRunning())) ended();
  });
  showProgress();
}

void TransferQuitDialog::showProgress() {
  const std::optional<TransferProgress>& transfer = tasks_.transfer();
  if (!transfer) return;
  progress_->setText(QString::fromStdString(transferProgressText(*transfer)));
  bar_->setRange(0, transfer->total > 0 ? int(std::min<size_t>(transfer->total, INT_MAX)) : 0);
  if (transfer->total > 0) bar_->setValue(int(std::min(transfer->done, transfer->total)));
}

void TransferQuitDialog::ended() {
  settings::FileOutcome outcome;
  if (exporting()) {
    if (tasks_.lastExport()) outcome = {tasks_.lastExport()->message, tasks_.lastExport()->failed, tasks_.lastExport()->cancelled};
  } else if (tasks_.lastImport()) {
    outcome = settings::importResultOutcome(*tasks_.lastImport());
  }
  if (chosen_ && !outcome.failed) {
    emit quitNow();
    return;
  }
  // Ended before the person answered, or not well: how it ended is shown before the app goes.
  headline_->setText(exporting() ? (outcome.failed ? "The export did not write everything." : "The export has ended.")
                                 : (outcome.failed ? "The import did not bring in everything." : "The import has ended."));
  message_->setText(QString::fromStdString(outcome.message));
  progress_->hide();
  bar_->hide();
  wait_->hide();
  cancelAndQuit_->hide();
  quit_->show();
  quit_->setDefault(true);
  quit_->setFocus();
}

}  // namespace velta
