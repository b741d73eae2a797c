// The run's cards and small views: a tinted notice, the user's and the agent's bubbles, the
// guard-trip card, the approval card and the compaction line. Every outside text (model text,
// payloads, reasons, paths) is shown as plain text. Main thread only.
#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>
#include <string>

#include "runtime/compaction_record.h"
#include "runtime/loop_guard.h"
#include "safety/approval_presenting.h"
#include "state/ui_approval_presenter.h"
#include "ui/design/velta_color.h"
#include "ui/services/ui_services.h"
#include "views/task/task_rules.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velta {

// A token's colour for the application's current light or dark palette.
QColor themeColor(ColorToken token);

// A rounded panel filled (and optionally stroked) with token colours, resolved when painting.
class CardFrame : public QFrame {
  Q_OBJECT
 public:
  CardFrame(ColorToken fill, double fillOpacity, std::optional<ColorToken> stroke, double radius,
            QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorToken fill_;
  double fillOpacity_;
  std::optional<ColorToken> stroke_;
  double radius_;
};

// How a label's text can be selected: at once; from the pointer's first visit (a selectable label
// holds a text document of its own, some 30 KiB, too much for the many labels of a long list;
// such a label is top-aligned, so it looks the same before and after when it is as tall as its
// text); or not at all.
enum class LabelSelection { now, onHover, none };

// A label for outside text: plain text, selectable, wrapping.
QLabel* plainLabel(const std::string& text, const QFont& font, ColorToken color, QWidget* parent = nullptr,
                   LabelSelection selection = LabelSelection::now);

class RunNoticeView : public CardFrame {
  Q_OBJECT
 public:
  explicit RunNoticeView(const NoticeLook& look, QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* text_;
};

class UserBubbleView : public QWidget {
  Q_OBJECT
 public:
  UserBubbleView(const std::string& text, double fontSize, QWidget* parent = nullptr);
};

class AgentAnswerBubbleView : public QWidget {
  Q_OBJECT
 public:
  AgentAnswerBubbleView(UiServices& services, const std::string& text, double fontSize, QWidget* parent = nullptr);
};

class GuardTripCardView : public CardFrame {
  Q_OBJECT
 public:
  GuardTripCardView(const LoopGuardTrip& trip, std::function<void()> onContinue, std::function<void()> onStop,
                    QWidget* parent = nullptr);
  QPushButton* continueButton() const { return continue_; }
  QPushButton* stopButton() const { return stop_; }

 private:
  QPushButton* continue_;
  QPushButton* stop_;
};

// Waits for the user's ruling on one action. It never takes focus by itself: Return approves
// and Escape denies only while focus is inside the card (Return in its editor is a line break),
// so typing elsewhere can never approve a command. The payload is shown whole, control and
// bidirectional characters escaped, with a visible scroll bar; the approved payload is the
// original.
class ApprovalCardView : public CardFrame {
  Q_OBJECT
 public:
  ApprovalCardView(const PendingApproval& approval, std::function<void(const ApprovalResolution&)> onResolve,
                   QWidget* parent = nullptr);
  QPushButton* approveButton() const { return approve_; }
  QPushButton* rememberButton() const { return remember_; }
  // The rules "Approve & Remember" stores, listed beside it; null when it is not offered.
  QLabel* remembersLabel() const { return remembers_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* approveEditedButton() const { return approveEdited_; }
  QPushButton* cancelEditButton() const { return cancelEdit_; }
  QPushButton* denyButton() const { return deny_; }
  QPlainTextEdit* payloadView() const { return payload_; }
  QPlainTextEdit* editor() const { return editor_; }
  bool editing() const { return editing_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setEditing(bool editing);
  void refreshEditedButton();

  std::string payload_text_;
  std::function<void(const ApprovalResolution&)> onResolve_;
  bool editing_ = false;
  QPlainTextEdit* payload_;
  QPlainTextEdit* editor_;
  QLabel* editCaption_;
  QPushButton* approve_;
  QPushButton* remember_ = nullptr;
  QLabel* remembers_ = nullptr;
  QPushButton* edit_;
  QPushButton* approveEdited_;
  QPushButton* cancelEdit_;
  QPushButton* deny_;
};

class CompactionNoticeView : public QWidget {
  Q_OBJECT
 public:
  explicit CompactionNoticeView(const CompactionRecord& record, QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* text_;
};

// A small tinted icon of the app's set.
QLabel* symbolLabel(const std::string& symbol, ColorToken color, int size, QWidget* parent = nullptr);

}  // namespace velta
