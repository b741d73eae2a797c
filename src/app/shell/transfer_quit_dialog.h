// TransferQuitDialog: what Quit asks while a task export or import runs. It shows how far the
// work has come and offers to wait for it or to cancel it and quit. Once the work has ended it
// asks to quit at once when the person had chosen either and nothing failed; otherwise it shows
// how the work ended, with a Quit button. Closed unanswered it quits nothing, and the work goes on.
//
// Thread rule: main thread.
#pragma once

#include <QDialog>

#include "state/task_store.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace velta {

class TransferQuitDialog final : public QDialog {
  Q_OBJECT

 public:
  // Requires: an export or import of `tasks` is running.
  TransferQuitDialog(TaskStore& tasks, QWidget* parent = nullptr);

  TransferProgress::Kind kind() const { return kind_; }

  // For tests and the gallery.
  QLabel* headline() const { return headline_; }
  QLabel* message() const { return message_; }
  QLabel* progressLabel() const { return progress_; }
  QPushButton* waitButton() const { return wait_; }
  QPushButton* cancelAndQuitButton() const { return cancelAndQuit_; }
  QPushButton* quitButton() const { return quit_; }

 signals:
  // The app may end now: the work has ended, and the person chose to quit.
  void quitNow();

 private:
  void showProgress();
  void ended();
  bool exporting() const { return kind_ == TransferProgress::Kind::exporting; }

  TaskStore& tasks_;
  TransferProgress::Kind kind_;
  bool chosen_ = false;  // Wait, or Cancel and Quit
  QLabel* headline_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* progress_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* wait_ = nullptr;
  QPushButton* cancelAndQuit_ = nullptr;
  QPushButton* quit_ = nullptr;
};

}  // namespace velta
