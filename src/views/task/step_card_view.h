// A step of a run as a card: its number, status, reasoning, text (Markdown for a final answer,
// plain text otherwise), a caret while nothing has arrived yet, and its tool calls. The card
// keeps its invocation views by call id, so an expanded output survives every update; an
// invocation's output is one text document coloured per line kind. Main thread only.
#pragma once

#include <QWidget>

#include <map>
#include <string>

#include "state/live_run_entries.h"
#include "ui/services/ui_services.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace velta {

class MarkdownView;

// The blinking block that marks a live step with nothing to show yet.
class StreamingCaret : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingCaret(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {8, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Blinks only while it is on screen: a long conversation holds many hidden carets.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer* timer_;
  bool on_ = true;
};

class ToolInvocationView : public QWidget {
  Q_OBJECT
 public:
  ToolInvocationView(const LiveInvocation& invocation, double fontSize, bool isLive, QWidget* parent = nullptr);
  void update(const LiveInvocation& invocation, bool isLive);

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // The output as shown: one document, one block per line; nullptr until there is output.
  QTextEdit* output() const { return output_; }
  // The output's buttons; nullptr until first shown.
  QPushButton* expandButton() const { return expand_; }
  QPushButton* collapseButton() const { return collapse_; }
  QString resultText() const;

 private:
  void render();
  // Shows or hides the link button in `slot`, making it below `after` the first time it shows.
  QPushButton* link(QPushButton*& slot, bool shown, const QString& text, bool expands, QWidget* after);

  LiveInvocation invocation_;
  double fontSize_;
  bool isLive_;
  bool expanded_ = false;
  QLabel* name_;
  QLabel* phase_;
  QLabel* exit_;
  QLabel* badge_;
  QLabel* command_;
  QVBoxLayout* column_;
  QPushButton* expand_ = nullptr;
  QTextEdit* output_ = nullptr;
  QPushButton* collapse_ = nullptr;
  QLabel* result_;
  QPushButton* showAll_ = nullptr;
};

class StepCardView : public QWidget {
  Q_OBJECT
 public:
  StepCardView(UiServices& services, const LiveStep& step, double fontSize, bool isLive, QWidget* parent = nullptr);
  void update(const LiveStep& step, bool isLive);

  const LiveStep& step() const { return step_; }
  ToolInvocationView* invocationView(const std::string& id) const;
  bool showsCaret() const;
  QString statusText() const;
  QString plainText() const;
  MarkdownView* markdown() const { return markdown_; }

 private:
  void render();

  UiServices& services_;
  LiveStep step_;
  double fontSize_;
  bool isLive_;
  QLabel* header_;
  QLabel* status_;
  QLabel* tokens_;
  QLabel* thinkingTitle_;
  QLabel* thinking_;
  QLabel* text_;
  QVBoxLayout* column_;
  MarkdownView* markdown_ = nullptr;  // made for a final answer
  std::string markdownText_;
  StreamingCaret* caret_;
  QVBoxLayout* invocationsLayout_;
  std::map<std::string, ToolInvocationView*> invocations_;
};

}  // namespace velta
