// A step of a run as a card: its number, status, reasoning behind a disclosure, text (Markdown for
// a final answer, plain text otherwise), a fading caret while nothing has arrived yet, and its tool
// calls. The card keeps its invocation views by call id, so an expanded output survives every
// update; an invocation's output is one text document coloured per line kind. Main thread only.
#pragma once

#include <QWidget>

#include <map>
#include <string>

#include "ui/design/velta_color.h"
#include "ui/services/ui_services.h"
#include "state/live_run_entries.h"
#include "ui/controls/busy_indicator.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace velta {

class CardFrame;
class LongTextView;
class VeltaBadge;
class WrapText;

// The block that marks a live step with nothing to show yet: it fades between full opacity and
// 0.15, 0.55 s each way, while it is on screen (a long conversation holds many hidden carets).
class StreamingCaret : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingCaret(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {7, 15}; }
  double opacity() const { return opacity_; }
  bool fading() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* fade_;
  double opacity_ = 1;
};

class ToolInvocationView : public QWidget {
  Q_OBJECT
 public:
  ToolInvocationView(const LiveInvocation& invocation, double fontSize, bool isLive, QWidget* parent = nullptr);
  void update(const LiveInvocation& invocation, bool isLive);

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // The change of height an expansion or a collapse brings.
  const QVariantAnimation* heightMotion() const { return grow_; }
  // The output as shown: one document, one block per line; nullptr until there is output.
  QTextEdit* output() const { return output_; }
  // The output's buttons; nullptr until first shown.
  QPushButton* expandButton() const { return expand_; }
  QPushButton* collapseButton() const { return collapse_; }
  QString resultText() const;
  WrapText* result() const { return result_; }
  // The chips' colour: danger on an error result, else the accent.
  ColorToken chipColor() const { return chipColor_; }
  QLabel* exitLabel() const { return exit_; }
  QWidget* chipRow() const { return chips_; }
  // The command as shown, unwrapped in a block that scrolls sideways; nullptr until there is one.
  QScrollArea* commandBlock() const { return commandScroll_; }
  QLabel* command() const { return command_; }
  // Under a command the user edited before approving it; nullptr until there is one.
  WrapText* editedFrom() const { return editedFrom_; }
  // On a call that ran again under a looser limit; nullptr until there is one.
  VeltaBadge* ranAgainBadge() const { return ranAgain_; }
  // What the limit refused and what followed, on a stored call (a live one says it among its
  // output); nullptr until there is one.
  WrapText* limitNotes() const { return limitNotes_; }

 private:
  // Keeps the call, and the command block's texts made from its arguments when they changed.
  void take(const LiveInvocation& invocation);
  void render();
  // Shows or hides the link button in `slot`, made in `layout` at `index` the first time it shows.
  QPushButton* link(QPushButton*& slot, bool shown, const QString& text, bool expands, QVBoxLayout* layout,
                    int index);
  void fitCommand();
  void fitOutput();
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The call without its arguments (see take()).
  LiveInvocation invocation_;
  // The command block's texts, worked out again only when what they come from changes: a live
  // call is updated on every event, and reading megabytes of arguments each time holds the window.
  bool commandKnown_ = false;
  std::string argumentsKey_;
  QString commandText_;
  std::optional<std::string> editedFromText_;
  double fontSize_;
  bool isLive_;
  bool expanded_ = false;
  QVariantAnimation* grow_;
  ColorToken chipColor_ = ColorToken::accent;
  QWidget* chips_;
  CardFrame* chip_;
  QLabel* symbol_;
  QLabel* name_;
  QLabel* phase_;
  BusyIndicator* phaseBusy_;
  QLabel* phaseSymbol_;
  VeltaBadge* badge_ = nullptr;
  std::string badgeText_;
  VeltaBadge* ranAgain_ = nullptr;
  WrapText* limitNotes_ = nullptr;
  QLabel* exit_;
  QVBoxLayout* column_;
  QScrollArea* commandScroll_ = nullptr;
  QLabel* command_ = nullptr;
  WrapText* editedFrom_ = nullptr;
  CardFrame* outputFrame_ = nullptr;
  QVBoxLayout* outputColumn_ = nullptr;
  QPushButton* expand_ = nullptr;
  QTextEdit* output_ = nullptr;
  QPushButton* collapse_ = nullptr;
  CardFrame* resultFrame_ = nullptr;
  QVBoxLayout* resultColumn_ = nullptr;
  WrapText* result_ = nullptr;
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
  StreamingCaret* caret() const { return caret_; }
  QString statusText() const;
  // The status label's parts: a spinner while in progress, else a symbol.
  bool showsProgress() const;
  QLabel* statusSymbol() const { return statusSymbol_; }
  QString plainText() const;
  // The final answer's text, laid out as Markdown; nullptr until the step is one.
  LongTextView* markdown() const { return markdown_; }
  LongTextView* plain() const { return text_; }
  // The reasoning's disclosure and text.
  QToolButton* thinkingToggle() const { return thinkingToggle_; }
  WrapText* thinking() const { return thinking_; }
  bool showThinking() const { return showThinking_; }
  void setShowThinking(bool show);
  // The disclosure chevron's turn: 0° closed, 90° open.
  double chevronAngle() const { return chevronAngle_; }
  const QVariantAnimation* chevronMotion() const { return chevron_; }

 private:
  void render();
  void drawChevron(double degrees);

  UiServices& services_;
  LiveStep step_;
  double fontSize_;
  bool isLive_;
  bool showThinking_ = false;
  double chevronAngle_ = 0;
  QVariantAnimation* chevron_;
  QLabel* header_;
  BusyIndicator* statusBusy_;
  QLabel* statusSymbol_;
  QLabel* status_;
  QLabel* tokens_;
  QWidget* thinkingSection_;
  QToolButton* thinkingToggle_;
  CardFrame* thinkingFrame_;
  WrapText* thinking_;
  LongTextView* text_;
  QVBoxLayout* column_;
  LongTextView* markdown_ = nullptr;  // made for a final answer
  StreamingCaret* caret_;
  QVBoxLayout* invocationsLayout_;
  std::map<std::string, ToolInvocationView*> invocations_;
};

}  // namespace velta
