// The prompt editor at the bottom of the task page, with the attach and run/stop buttons. It
// owns no task and no run: the page gives it whether a run is going and why running is not
// possible, and gets the run and stop requests. It changes the text only by typing and by
// appending attached files; it never clears it. Main thread only.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ui/services/ui_services.h"

class QLabel;
class QPlainTextEdit;

namespace velta {
// The height that shows every line of a plain-text editor without scrolling.
int plainTextHeight(const QPlainTextEdit& editor);
}  // namespace velta
class QPushButton;

namespace velta {

// The block to append for the file at `path`, or nullopt when it is not taken. Only regular
// files are read; the file is opened without blocking and checked after opening, so a FIFO or a
// device never blocks the caller. Folders, unreadable, too large or non-UTF-8 files give nullopt.
std::optional<std::string> readAttachment(const std::filesystem::path& path);

class InputBarView : public QWidget {
  Q_OBJECT
 public:
  InputBarView(UiServices& services, double fontSize, std::function<void()> onRun, std::function<void()> onStop,
               QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  void setRunning(bool running);
  void setDisabledReason(const std::optional<std::string>& reason);
  bool canRun() const;
  // The run button's action: stop while running, else run runnable text.
  void trigger();
  void ingest(const std::filesystem::path& path);

  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* runButton() const { return run_; }
  QPushButton* attachButton() const { return attach_; }
  QLabel* reasonLabel() const { return reason_; }
  QWidget* reasonRow() const { return reasonRow_; }
  // The editor sizes itself to its text below this many characters.
  static constexpr int kInputSizingLimit = 2000;
  bool sizesToContent() const;
  void setFontSize(double fontSize);

 signals:
  void textChanged();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void fitEditor();

  UiServices& services_;
  std::function<void()> onRun_;
  std::function<void()> onStop_;
  bool running_ = false;
  bool dropTargeted_ = false;
  std::optional<std::string> reason_text_;
  QWidget* reasonRow_;
  QLabel* reason_;
  QPlainTextEdit* editor_;
  QPushButton* attach_;
  QPushButton* run_;
};

}  // namespace velta
