#include "views/task/run_cards.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/text.h"
#include "platform/visible_text.h"
#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_view.h"
#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"

namespace velta {

namespace {

QPushButton* button(const QString& text, bool primary, QWidget* parent) {
  auto* result = new QPushButton(literalText(text), parent);
  result->setAutoDefault(false);
  if (primary) {
    QPalette palette = result->palette();
    palette.setColor(QPalette::Button, themeColor(ColorToken::accent));
    palette.setColor(QPalette::ButtonText, Qt::white);
    result->setPalette(palette);
    result->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                                         "padding: 3px 10px; } QPushButton:disabled { background: %2; }")
                              .arg(themeColor(ColorToken::accent).name(), themeColor(ColorToken::textTertiary).name()));
  }
  return result;
}

class SelectOnHover : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter) {
      static_cast<QLabel*>(watched)->setTextInteractionFlags(Qt::TextSelectableByMouse);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};
}  // namespace

QColor themeColor(ColorToken token) {
  return veltaColor(token, QApplication::palette().color(QPalette::Window).lightnessF() < 0.5);
}

CardFrame::CardFrame(ColorToken fill, double fillOpacity, std::optional<ColorToken> stroke, double radius,
                     QWidget* parent)
    : QFrame(parent), fill_(fill), fillOpacity_(fillOpacity), stroke_(stroke), radius_(radius) {}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  QColor fill = veltaColor(fill_, dark);
  fill.setAlphaF(static_cast<float>(fill.alphaF() * fillOpacity_));
  painter.setBrush(fill);
  if (stroke_)
    painter.setPen(QPen(veltaColor(*stroke_, dark), 1));
  else
    painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QLabel* plainLabel(const std::string& text, const QFont& font, ColorToken color, QWidget* parent,
                   LabelSelection selection) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(qs(text));
  label->setFont(font);
  label->setWordWrap(true);
  switch (selection) {
    case LabelSelection::now: label->setTextInteractionFlags(Qt::TextSelectableByMouse); break;
    case LabelSelection::onHover:
      // Without its document a label centres its text a pixel lower; at the top both draw alike.
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->installEventFilter(new SelectOnHover(label));
      break;
    case LabelSelection::none: break;
  }
  tintText(*label, themeColor(color));
  return label;
}

QLabel* symbolLabel(const std::string& symbol, ColorToken color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(tintedIcon(qs(symbol), themeColor(color), QSize(size, size), qApp->devicePixelRatio()));
  label->setFixedSize(size, size);
  return label;
}

RunNoticeView::RunNoticeView(const NoticeLook& look, QWidget* parent)
    : CardFrame(look.color, 0.08, std::nullopt, 10, parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(symbolLabel(look.symbol, look.color, 13, this), 0, Qt::AlignTop);
  text_ = plainLabel(look.text, veltaFont(FontFamily::system, 12.5), look.color, this);
  row->addWidget(text_, 1);
}

QString RunNoticeView::text() const { return text_->text(); }

UserBubbleView::UserBubbleView(const std::string& text, double fontSize, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(60, 0, 0, 0);
  row->addStretch(1);
  auto* bubble = new CardFrame(ColorToken::accentSubtle, 1, std::nullopt, 14, this);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(14, 10, 14, 10);
  QLabel* label = plainLabel(text, veltaFont(FontFamily::system, fontSize), ColorToken::textPrimary, bubble);
  // A short prompt keeps one line; a long one wraps at a readable width.
  const int natural = label->fontMetrics().horizontalAdvance(label->text());
  if (natural > 480) label->setMinimumWidth(480);
  else label->setWordWrap(false);
  inner->addWidget(label);
  row->addWidget(bubble);
}

AgentAnswerBubbleView::AgentAnswerBubbleView(UiServices& services, const std::string& text, double fontSize,
                                             QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 60, 0);
  auto* bubble = new CardFrame(ColorToken::surface, 1, ColorToken::border, 14, this);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(14, 10, 14, 10);
  auto* markdown = new MarkdownView(services, fontSize, bubble);
  markdown->setBlocks(MarkdownBlockParser::parse(text, fontSize));
  inner->addWidget(markdown);
  row->addWidget(bubble, 1);
}

GuardTripCardView::GuardTripCardView(const LoopGuardTrip& trip, std::function<void()> onContinue,
                                     std::function<void()> onStop, QWidget* parent)
    : CardFrame(ColorToken::warning, 0.08, ColorToken::warning, 12, parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(symbolLabel("pause.circle", ColorToken::warning, 14, this));
  title->addWidget(plainLabel(guardTripTitle(trip), veltaFont(FontFamily::system, 13.5, QFont::Medium),
                              ColorToken::textPrimary, this),
                   1);
  column->addLayout(title);
  column->addWidget(plainLabel(trip.message, veltaFont(FontFamily::system, 12.5), ColorToken::textSecondary, this));
  auto* buttons = new QHBoxLayout();
  continue_ = button("Continue with raised budget", true, this);
  stop_ = button("Stop", false, this);
  connect(continue_, &QPushButton::clicked, this, [onContinue = std::move(onContinue)] { onContinue(); });
  connect(stop_, &QPushButton::clicked, this, [onStop = std::move(onStop)] { onStop(); });
  buttons->addWidget(continue_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

ApprovalCardView::ApprovalCardView(const PendingApproval& approval,
                                   std::function<void(const ApprovalResolution&)> onResolve, QWidget* parent)
    : CardFrame(ColorToken::warning, 0.06, ColorToken::warning, 12, parent),
      payload_text_(approval.action.payload),
      onResolve_(std::move(onResolve)) {
  setFocusPolicy(Qt::NoFocus);
  const ColorToken risk = riskColor(approval.risk.level);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(symbolLabel("hand.raised.fill", ColorToken::warning, 14, this));
  title->addWidget(plainLabel("Approval required — " + approvalKindText(approval.action.kind),
                              veltaFont(FontFamily::system, 13.5, QFont::Medium), ColorToken::textPrimary, this),
                   1);
  title->addWidget(new VeltaBadge(qs(riskBadgeText(approval.risk.level)), themeColor(risk), this));
  column->addLayout(title);

  const QFont mono = veltaFont(FontFamily::fixedPitch, 12);
  payload_ = new QPlainTextEdit(this);
  payload_->setReadOnly(true);
  payload_->setLineWrapMode(QPlainTextEdit::NoWrap);
  payload_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  payload_->setFont(mono);
  payload_->setFocusPolicy(Qt::ClickFocus);
  payload_->setPlainText(qs(visibleText(approval.action.payload, LineFeeds::keep)));
  const int lines = std::min(6, static_cast<int>(payload_->document()->blockCount()));
  payload_->setFixedHeight(QFontMetrics(mono).lineSpacing() * lines + 12 + payload_->horizontalScrollBar()->sizeHint().height());
  column->addWidget(payload_);

  editor_ = new QPlainTextEdit(this);
  editor_->setFont(mono);
  editor_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 4 + 12);
  editor_->hide();
  editCaption_ = plainLabel("Edit before approving — the edited command is re-checked by the safety policy.",
                            VeltaFont::caption(), ColorToken::textSecondary, this);
  editCaption_->hide();
  column->addWidget(editor_);
  column->addWidget(editCaption_);

  auto* details = new QVBoxLayout();
  details->setSpacing(3);
  auto addRow = [&](const char* name, const std::string& value, ColorToken color) {
    auto* row = new QHBoxLayout();
    auto* label = plainLabel(name, VeltaFont::caption(), ColorToken::textTertiary, this);
    label->setFixedWidth(64);
    row->addWidget(label, 0, Qt::AlignTop);
    row->addWidget(plainLabel(visibleText(value), VeltaFont::caption(), color, this), 1);
    details->addLayout(row);
  };
  addRow("Risk", approval.risk.reason, risk);
  addRow("Directory", approval.action.cwd.string(), ColorToken::textSecondary);
  if (approval.action.explanation && !approval.action.explanation->empty())
    addRow("Why", *approval.action.explanation, ColorToken::textSecondary);
  column->addLayout(details);

  auto* buttons = new QHBoxLayout();
  approve_ = button("Approve", true, this);
  connect(approve_, &QPushButton::clicked, this, [this] { onResolve_(ApprovalResolution::approve()); });
  buttons->addWidget(approve_);
  if (offersApproveAndRemember(approval.action, approval.risk)) {
    // Doubled: a single "&" would make Alt+R a window-wide key that approves.
    remember_ = button("Approve & Remember", false, this);
    remember_->setToolTip("Also remember a narrow allow rule for this command class");
    connect(remember_, &QPushButton::clicked, this, [this] { onResolve_(ApprovalResolution::approveAndRemember()); });
    buttons->addWidget(remember_);
  }
  edit_ = button("Edit", false, this);
  connect(edit_, &QPushButton::clicked, this, [this] {
    editor_->setPlainText(qs(payload_text_));
    setEditing(true);
  });
  buttons->addWidget(edit_);
  approveEdited_ = button("Approve Edited", true, this);
  connect(approveEdited_, &QPushButton::clicked, this, [this] {
    const std::string trimmed = trimWhitespaceAndNewlines(editor_->toPlainText().toStdString());
    if (trimmed.empty()) return;
    onResolve_(ApprovalResolution::approveEdited(trimmed));
  });
  buttons->addWidget(approveEdited_);
  cancelEdit_ = button("Cancel Edit", false, this);
  connect(cancelEdit_, &QPushButton::clicked, this, [this] { setEditing(false); });
  buttons->addWidget(cancelEdit_);
  buttons->addStretch(1);
  deny_ = button("Deny", false, this);
  deny_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(themeColor(ColorToken::danger).name()));
  connect(deny_, &QPushButton::clicked, this, [this] { onResolve_(ApprovalResolution::deny()); });
  buttons->addWidget(deny_);
  column->addLayout(buttons);
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { refreshEditedButton(); });
  setEditing(false);
}

void ApprovalCardView::setEditing(bool editing) {
  editing_ = editing;
  approve_->setVisible(!editing);
  if (remember_) remember_->setVisible(!editing);
  edit_->setVisible(!editing);
  approveEdited_->setVisible(editing);
  cancelEdit_->setVisible(editing);
  editor_->setVisible(editing);
  editCaption_->setVisible(editing);
  if (editing) editor_->setFocus();
  refreshEditedButton();
}

void ApprovalCardView::refreshEditedButton() {
  approveEdited_->setEnabled(!trimWhitespaceAndNewlines(editor_->toPlainText().toStdString()).empty());
}

void ApprovalCardView::keyPressEvent(QKeyEvent* event) {
  // Keys reach the card only from a focused child that left them unhandled; the editor takes
  // Return itself as a line break.
  if (event->key() == Qt::Key_Escape) {
    onResolve_(ApprovalResolution::deny());
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
      !editing_) {
    // A focused button of the card answers Return with its own action, never with "Approve".
    QWidget* focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused)) return;
    if (auto* button = qobject_cast<QAbstractButton*>(focused)) {
      button->click();
      return;
    }
    onResolve_(ApprovalResolution::approve());
    return;
  }
  CardFrame::keyPressEvent(event);
}

CompactionNoticeView::CompactionNoticeView(const CompactionRecord& record, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(6);
  row->addStretch(1);
  row->addWidget(symbolLabel("arrow.triangle.2.circlepath", ColorToken::textTertiary, 11, this));
  text_ = plainLabel(compactionText(record), VeltaFont::caption(), ColorToken::textTertiary, this);
  text_->setWordWrap(false);
  row->addWidget(text_);
  row->addStretch(1);
}

QString CompactionNoticeView::text() const { return text_->text(); }

}  // namespace velta
