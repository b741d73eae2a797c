// The task-info popover: budgets, what this run used, the workspace folder and the system
// prompt, in a framed panel whose arrow points at the button that opened it. It lives inside the
// main window rather than as a popup window of its own, so it never grabs the pointer or the
// keyboard: the window's keys, menus and close button keep working while it shows. Escape, a
// press outside it and the window losing the focus close it; a press on its own button closes it
// without opening it again. Main thread only.
#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;

namespace velta {

struct TaskInfoTexts {
  std::string budgets;
  std::string used;
  std::optional<std::string> workspace;  // the folder's full path
  std::string systemPrompt;
};

class TaskInfoPopover : public QFrame {
  Q_OBJECT
 public:
  // `anchor`: the button it hangs from; `onClosed` runs once it has closed, however.
  TaskInfoPopover(QWidget* anchor, const TaskInfoTexts& texts, std::function<void()> onClosed);
  ~TaskInfoPopover() override;

  QPlainTextEdit* systemPrompt() const { return prompt_; }
  QLabel* workspaceValue() const { return workspace_; }
  // Places it under the anchor again (the window changed size).
  void place();
  void dismiss();

  // A path cut in its middle so that it takes at most two lines of `width` pixels.
  static QString middleTruncated(const QString& path, const QFontMetrics& metrics, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
  std::function<void()> onClosed_;
  QPlainTextEdit* prompt_;
  QLabel* workspace_ = nullptr;
  int arrowX_ = 0;
  bool closing_ = false;
};

}  // namespace velta
