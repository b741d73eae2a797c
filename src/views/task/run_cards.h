// The run's cards and small views: a tinted notice, the user's and the agent's bubbles, the
// guard-trip card, the approval card and the compaction line. Every outside text (model text,
// payloads, reasons, paths) is shown as plain text. Main thread only.
#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/design/velta_color.h"
#include "ui/services/ui_services.h"
#include "model/provider_id.h"
#include "richtext/views/text_block_view.h"
#include "runtime/compaction_record.h"
#include "runtime/loop_guard.h"
#include "safety/policy/approval_presenting.h"
#include "state/ui_approval_presenter.h"
#include "views/task/task_rules.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace velta {

// A token's colour for the application's current light or dark palette.
QColor themeColor(ColorToken token);

// A rounded panel filled (and optionally stroked) with token colours, resolved when painting.
class CardFrame : public QFrame {
  Q_OBJECT
 public:
  CardFrame(ColorToken fill, double fillOpacity, std::optional<ColorToken> stroke, double radius,
            QWidget* parent = nullptr, double strokeOpacity = 1);
  double strokeOpacity() const { return strokeOpacity_; }
  void setStrokeOpacity(double opacity);
  ColorToken fill() const { return fill_; }
  void setFill(ColorToken fill);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorToken fill_;
  double fillOpacity_;
  std::optional<ColorToken> stroke_;
  double radius_;
  double strokeOpacity_;
};

// How a label's text can be selected: at once; from the pointer's first visit (a selectable label
// holds a text document of its own, some 30 KiB, too much for the many labels of a long list;
// such a label is top-aligned, so it looks the same before and after when it is as tall as its
// text); or not at all.
enum class LabelSelection { now, onHover, none };

// A label for outside text: plain text, selectable, wrapping.
QLabel* plainLabel(const std::string& text, const QFont& font, ColorToken color, QWidget* parent = nullptr,
                   LabelSelection selection = LabelSelection::now);

// Outside text shown verbatim: selectable, wrapping at word boundaries and, where a single word
// is wider than the line (a long token, a path, a hash), anywhere inside it, so nothing is cut.
// Bidirectional overrides and isolates and control characters show escaped.
class WrapText : public DeferredTextView {
  Q_OBJECT
 public:
  WrapText(const std::string& text, FontSpec font, ColorToken color, QWidget* parent = nullptr,
           double lineSpacing = 0);
  void setText(const std::string& text);
  void setColor(ColorToken color);
  QString text() const { return QString::fromStdString(content().plainText()); }
  ColorToken color() const { return color_; }

 private:
  void refresh(std::string text);

  FontSpec font_;
  ColorToken color_;
  double lineSpacing_;
};

class RunNoticeView : public CardFrame {
  Q_OBJECT
 public:
  explicit RunNoticeView(const NoticeLook& look, QWidget* parent = nullptr);
  QString text() const;

 private:
  WrapText* text_;
};

class UserBubbleView : public QWidget {
  Q_OBJECT
 public:
  UserBubbleView(const std::string& text, double fontSize, QWidget* parent = nullptr);
  WrapText* label() const { return text_; }

 private:
  WrapText* text_;
};

// Model text laid out a part at a time: a text longer than one part shows its first part, a note
// saying how much is shown, and "Show More", which lays out the next part. So a runaway answer
// of many megabytes costs one part's widgets and one part's parse until the reader asks for
// more, and the window keeps answering while it shows.
class LongTextView : public QWidget {
  Q_OBJECT
 public:
  enum class Form { markdown, plain };
  LongTextView(UiServices& services, Form form, double fontSize, QWidget* parent = nullptr);
  void setText(const std::string& text);
  // Bytes of the text laid out so far.
  size_t shownBytes() const { return ranges_.empty() ? 0 : ranges_.back().second; }
  size_t totalBytes() const { return text_.size(); }
  // The laid-out parts in order (MarkdownView or WrapText).
  const std::vector<QWidget*>& parts() const { return parts_; }
  QLabel* note() const { return note_; }
  QPushButton* moreButton() const { return more_; }
  void showMore();

 private:
  void addPart(size_t start);
  void fillPart(QWidget* part, std::string_view text);
  void refreshNote();

  UiServices& services_;
  Form form_;
  double fontSize_;
  std::string text_;
  std::vector<QWidget*> parts_;
  std::vector<std::pair<size_t, size_t>> ranges_;
  QVBoxLayout* column_;
  QWidget* noteRow_;
  QLabel* note_;
  QPushButton* more_;
};

// The provider's symbol on a circle of the subtle accent.
class ProviderAvatar : public QWidget {
  Q_OBJECT
 public:
  explicit ProviderAvatar(QWidget* parent = nullptr);
  void setSymbol(const QString& symbol);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
};

class AgentAnswerBubbleView : public QWidget {
  Q_OBJECT
 public:
  AgentAnswerBubbleView(UiServices& services, const std::string& text, ProviderID provider, double fontSize,
                        QWidget* parent = nullptr);
  // Answers show the icon of the task's provider of the moment.
  void setProvider(ProviderID provider);
  ProviderID provider() const { return provider_; }
  LongTextView* answer() const { return answer_; }

 private:
  ProviderID provider_;
  ProviderAvatar* icon_;
  LongTextView* answer_;
};

class CardArming;

// The run waits paused until its user continues or stops it; armed like an approval card.
class GuardTripCardView : public CardFrame {
  Q_OBJECT
 public:
  GuardTripCardView(const LoopGuardTrip& trip, std::function<void()> onContinue, std::function<void()> onStop,
                    QWidget* parent = nullptr);
  QPushButton* continueButton() const { return continue_; }
  QPushButton* stopButton() const { return stop_; }
  QLabel* stepLabel() const { return step_; }
  WrapText* message() const { return message_; }
  const CardArming& arming() const { return *arming_; }

 private:
  CardArming* arming_;
  QLabel* step_;
  WrapText* message_;
  QPushButton* continue_;
  QPushButton* stop_;
};

// Waits for the user's ruling on one action. It never takes focus by itself. It answers only
// input given once it could be read (CardArming): a card that replaces another in the same
// place, and the next card of the same step, start deaf to what was meant for the one before,
// and turning to the editor and back arms it again. With focus inside it, Return approves (a
// focused button of the card presses that button; Return in its editor is a line break) and
// Escape denies, each on the key's release; the page it sits on hands it the keys its other
// widgets leave unused (answerPageKey) and Escape from anywhere (pressEscape). The payload is
// shown whole, control and bidirectional characters escaped, with a visible scroll bar; the
// approved payload is the original.
class ApprovalCardView : public CardFrame {
  Q_OBJECT
 public:
  ApprovalCardView(const PendingApproval& approval, std::function<void(const ApprovalResolution&)> onResolve,
                   QWidget* parent = nullptr);
  QPushButton* approveButton() const { return approve_; }
  QPushButton* rememberButton() const { return remember_; }
  // The rules "Approve & Remember" stores, listed beside it; null when it is not offered.
  WrapText* remembersLabel() const { return remembers_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* approveEditedButton() const { return approveEdited_; }
  QPushButton* cancelEditButton() const { return cancelEdit_; }
  QPushButton* denyButton() const { return deny_; }
  QPlainTextEdit* payloadView() const { return payload_; }
  QPlainTextEdit* editor() const { return editor_; }
  bool editing() const { return editing_; }
  // The border's pulse starts when the card first shows and never stops while it is on screen.
  bool pulsing() const { return pulsing_; }
  QWidget* details() const { return details_; }
  // The detail rows' labels in order ("Risk", "Directory", …).
  const std::vector<QLabel*>& detailLabels() const { return labels_; }
  QLabel* editCaption() const { return editCaption_; }
  // A key from elsewhere on the page, which its focused widget left unused: Escape denies; Return
  // approves unless the card is being edited or `focusUsesReturn` (a field that acts on Return
  // and passes it on). Returns whether the key was taken.
  bool answerPageKey(const QKeyEvent& event, bool focusUsesReturn);
  // Escape pressed anywhere on the page or panel: denies on its release.
  void pressEscape();
  const CardArming& arming() const { return *arming_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setEditing(bool editing);
  void refreshEditedButton();
  void fitPayload();
  // Every answer passes here: dropped while the card is not armed.
  void answer(const ApprovalResolution& resolution);

  std::string payload_text_;
  CardArming* arming_;
  std::function<void(const ApprovalResolution&)> onResolve_;
  bool editing_ = false;
  bool offersEdit_ = true;
  QPlainTextEdit* payload_;
  QPlainTextEdit* editor_;
  QLabel* editCaption_;
  QWidget* details_;
  std::vector<QLabel*> labels_;
  QVariantAnimation* pulse_;
  bool pulsing_ = false;
  int payloadWidth_ = 0;
  QPushButton* approve_;
  QPushButton* remember_ = nullptr;
  WrapText* remembers_ = nullptr;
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
