#include "views/task/run_cards.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "platform/text.h"
#include "platform/visible_text.h"
#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_view.h"
#include "state/qt_text.h"
#include "ui/controls/card_arming.h"
#include "ui/controls/opened_by_user.h"
#include "ui/controls/sideways_scroll.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/task/input_bar_view.h"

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

// Plain text carries no links, so nothing is ever asked of these.
class NoServices final : public UiServices {
 public:
  void chooseSaveFile(const SaveChoice&, std::function<void(std::optional<std::filesystem::path>)>) override {}
  using UiServices::alert;
  void alert(const QString&, const QString&, const QString&) override {}
  void chooseOpenFile(const QString&, std::function<void(std::optional<std::filesystem::path>)>) override {}
  void reveal(const std::filesystem::path&) override {}
  void choose(const ChoiceAlert&, std::function<void(std::optional<int>)>) override {}
  void promptText(const TextPrompt&, std::function<void(std::optional<QString>)>) override {}
  void copyToClipboard(const QString&) override {}
  void openUrl(const QUrl&) override {}
  void chooseOpenFiles(std::function<void(std::vector<std::filesystem::path>)>) override {}
  void revealFolder(const std::filesystem::path&) override {}
};

std::string localeWholeNumber(int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)).toStdString(); }

UiServices& noServices() {
  static NoServices services;
  return services;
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
                     QWidget* parent, double strokeOpacity)
    : QFrame(parent),
      fill_(fill),
      fillOpacity_(fillOpacity),
      stroke_(stroke),
      radius_(radius),
      strokeOpacity_(strokeOpacity) {}

void CardFrame::setFill(ColorToken fill) {
  if (fill == fill_) return;
  fill_ = fill;
  update();
}

void CardFrame::setStrokeOpacity(double opacity) {
  strokeOpacity_ = opacity;
  update();
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  QColor fill = veltaColor(fill_, dark);
  fill.setAlphaF(static_cast<float>(fill.alphaF() * fillOpacity_));
  painter.setBrush(fill);
  if (stroke_) {
    QColor stroke = veltaColor(*stroke_, dark);
    stroke.setAlphaF(static_cast<float>(stroke.alphaF() * strokeOpacity_));
    painter.setPen(QPen(stroke, 1));
  } else {
    painter.setPen(Qt::NoPen);
  }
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

WrapText::WrapText(const std::string& text, FontSpec font, ColorToken color, QWidget* parent, double lineSpacing)
    : DeferredTextView(noServices(), parent), font_(font), color_(color), lineSpacing_(lineSpacing) {
  refresh(text);
}

void WrapText::setText(const std::string& text) { refresh(text); }

void WrapText::setColor(ColorToken color) {
  if (color == color_) return;
  color_ = color;
  refresh(content().plainText());
}

void WrapText::refresh(std::string text) {
  StyledText styled;
  styled.append(StyledRun{.text = std::move(text), .font = font_});
  setContent(std::move(styled), color_, Qt::AlignLeft, lineSpacing_);
}

QLabel* symbolLabel(const std::string& symbol, ColorToken color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(tintedIcon(qs(symbol), themeColor(color), QSize(size, size), qApp->devicePixelRatio()));
  label->setFixedSize(size, size);
  return label;
}

RunNoticeView::RunNoticeView(const NoticeLook& look, QWidget* parent)
    : CardFrame(look.color, 0.08, std::nullopt, 6, parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(4);
  row->addWidget(symbolLabel(look.symbol, look.color, 11, this), 0, Qt::AlignVCenter);
  text_ = new WrapText(look.text, FontSpec{.size = 12.5}, look.color, this);
  row->addWidget(text_, 1);
}

QString RunNoticeView::text() const { return text_->text(); }

UserBubbleView::UserBubbleView(const std::string& text, double fontSize, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addSpacing(60);
  row->addStretch(1);
  auto* bubble = new CardFrame(ColorToken::accentSubtle, 1, std::nullopt, 10, this);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(12, 10, 12, 10);
  text_ = new WrapText(text, FontSpec{.size = fontSize}, ColorToken::textPrimary, bubble, fontSize * 0.45);
  inner->addWidget(text_);
  // As wide as its text, up to the column's width less the free 60 points.
  bubble->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(bubble, 0, Qt::AlignTop);
}

LongTextView::LongTextView(UiServices& services, Form form, double fontSize, QWidget* parent)
    : QWidget(parent), services_(services), form_(form), fontSize_(fontSize) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  noteRow_ = new QWidget(this);
  auto* noteLine = new QHBoxLayout(noteRow_);
  noteLine->setContentsMargins(0, 0, 0, 0);
  noteLine->setSpacing(8);
  note_ = new QLabel(noteRow_);
  note_->setTextFormat(Qt::PlainText);
  note_->setFont(VeltaFont::caption());
  note_->setWordWrap(true);
  tintText(*note_, themeColor(ColorToken::textTertiary));
  noteLine->addWidget(note_, 1);
  more_ = new QPushButton("Show More", noteRow_);
  more_->setFlat(true);
  more_->setCursor(Qt::PointingHandCursor);
  more_->setFont(VeltaFont::caption());
  more_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                           .arg(themeColor(ColorToken::accent).name()));
  connect(more_, &QPushButton::clicked, this, [this] {
    showMore();
    announceOpenedByUser(*this);
  });
  noteLine->addWidget(more_);
  column_->addWidget(noteRow_);
  noteRow_->hide();
}

void LongTextView::fillPart(QWidget* part, std::string_view text) {
  if (auto* markdown = qobject_cast<MarkdownView*>(part))
    markdown->setBlocks(MarkdownBlockParser::parse(std::string(text), fontSize_));
  else
    static_cast<WrapText*>(part)->setText(std::string(text));
}

void LongTextView::addPart(size_t start) {
  const size_t end = answerPartEnd(text_, start);
  QWidget* part = nullptr;
  if (form_ == Form::markdown)
    part = new MarkdownView(services_, fontSize_, this);
  else
    part = new WrapText("", FontSpec{.size = fontSize_}, ColorToken::textPrimary, this, fontSize_ * 0.45);
  fillPart(part, std::string_view(text_).substr(start, end - start));
  column_->insertWidget(column_->indexOf(noteRow_), part);
  parts_.push_back(part);
  ranges_.emplace_back(start, end);
}

void LongTextView::setText(const std::string& text) {
  if (text == text_ && !parts_.empty()) return;
  const std::string old = std::exchange(text_, text);
  // Parts whose text and end stay as they were are kept; a growing answer rebuilds only its tail.
  size_t kept = 0;
  while (kept < ranges_.size()) {
    const auto [start, end] = ranges_[kept];
    if (end > text_.size() || std::string_view(old).substr(start, end - start) !=
                                  std::string_view(text_).substr(start, end - start) ||
        answerPartEnd(text_, start) != end)
      break;
    ++kept;
  }
  if (kept < ranges_.size()) {
    // The first changed part is refilled in place (a streamed text grows in it); the rest go.
    const size_t start = ranges_[kept].first;
    const size_t end = answerPartEnd(text_, start);
    fillPart(parts_[kept], std::string_view(text_).substr(start, end - start));
    ranges_[kept] = {start, end};
    for (size_t i = kept + 1; i < parts_.size(); ++i) parts_[i]->deleteLater();
    parts_.resize(kept + 1);
    ranges_.resize(kept + 1);
  }
  if (parts_.empty()) addPart(0);
  refreshNote();
}

void LongTextView::showMore() {
  if (shownBytes() >= text_.size()) return;
  addPart(shownBytes());
  refreshNote();
}

void LongTextView::refreshNote() {
  const bool more = shownBytes() < text_.size();
  noteRow_->setVisible(more);
  if (!more) return;
  const QLocale locale;
  note_->setText(QStringLiteral("Long answer: %1 of %2 shown.")
                     .arg(locale.formattedDataSize(static_cast<qint64>(shownBytes())),
                          locale.formattedDataSize(static_cast<qint64>(text_.size()))));
}

AgentAnswerBubbleView::AgentAnswerBubbleView(UiServices& services, const std::string& text, ProviderID provider,
                                             double fontSize, QWidget* parent)
    : QWidget(parent), provider_(provider) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* iconColumn = new QVBoxLayout();
  iconColumn->setContentsMargins(0, 2, 0, 0);
  icon_ = new ProviderAvatar(this);
  icon_->setFixedSize(26, 26);
  icon_->setObjectName("providerIcon");
  iconColumn->addWidget(icon_);
  iconColumn->addStretch(1);
  row->addLayout(iconColumn);
  auto* bubble = new CardFrame(ColorToken::surface, 1, ColorToken::border, 10, this);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(12, 10, 12, 10);
  answer_ = new LongTextView(services, LongTextView::Form::markdown, fontSize, bubble);
  answer_->setText(text);
  inner->addWidget(answer_);
  row->addWidget(bubble, 1);
  row->addSpacing(60);
  setProvider(provider);
}

void AgentAnswerBubbleView::setProvider(ProviderID provider) {
  provider_ = provider;
  icon_->setSymbol(qs(std::string(providerSymbolName(provider))));
  icon_->setToolTip(qs(providerDisplayName(provider)));
}

ProviderAvatar::ProviderAvatar(QWidget* parent) : QWidget(parent) {}

void ProviderAvatar::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  update();
}

void ProviderAvatar::paintEvent(QPaintEvent*) {
  // Painted from the tokens of the moment, so a theme or accent change reaches it.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(themeColor(ColorToken::accentSubtle));
  painter.drawEllipse(QRectF(0, 0, 26, 26));
  painter.drawPixmap(QPointF(7, 7), tintedIcon(symbol_, themeColor(ColorToken::accent), QSize(12, 12),
                                               devicePixelRatioF()));
}

GuardTripCardView::GuardTripCardView(const LoopGuardTrip& trip, std::function<void()> onContinue,
                                     std::function<void()> onStop, QWidget* parent)
    : CardFrame(ColorToken::warning, 0.06, ColorToken::warning, 10, parent, 0.5) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(symbolLabel("pause.circle.fill", ColorToken::warning, 12, this));
  auto* heading = plainLabel(guardTripTitle(trip), veltaFont(FontFamily::system, 13.5, QFont::Medium),
                             ColorToken::textPrimary, this);
  title->addWidget(heading, 1);
  step_ = plainLabel(guardTripStepText(trip, localeWholeNumber), VeltaFont::caption(), ColorToken::textTertiary, this,
                     LabelSelection::none);
  step_->setWordWrap(false);
  title->addWidget(step_);
  column->addLayout(title);
  message_ = new WrapText(trip.message, FontSpec{.size = 12.5}, ColorToken::textSecondary, this);
  column->addWidget(message_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  continue_ = button("Continue with raised budget", true, this);
  stop_ = button("Stop", false, this);
  // A second click meant for the card it replaced must not raise the budget.
  arming_ = new CardArming(*this);
  arming_->guard(*continue_);
  arming_->guard(*stop_);
  connect(continue_, &QPushButton::clicked, this, [this, onContinue = std::move(onContinue)] {
    if (arming_->armed()) onContinue();
  });
  connect(stop_, &QPushButton::clicked, this, [this, onStop = std::move(onStop)] {
    if (arming_->armed()) onStop();
  });
  buttons->addWidget(continue_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

ApprovalCardView::ApprovalCardView(const PendingApproval& approval,
                                   std::function<void(const ApprovalResolution&)> onResolve, QWidget* parent)
    : CardFrame(ColorToken::warning, 0.06, ColorToken::warning, 10, parent, 0.4),
      payload_text_(approval.action.payload),
      onResolve_(std::move(onResolve)) {
  setFocusPolicy(Qt::NoFocus);
  const ColorToken risk = riskColor(approval.risk.level);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(symbolLabel("hand.raised.fill", ColorToken::warning, 12, this));
  title->addWidget(plainLabel("Approval required — " + approvalKindText(approval.action.kind),
                              veltaFont(FontFamily::system, 13.5, QFont::Medium), ColorToken::textPrimary, this),
                   1);
  title->addWidget(new VeltaBadge(qs(riskBadgeText(approval.risk.level)), themeColor(risk), this));
  column->addLayout(title);

  // Every line of the payload, unwrapped; the scroll bar shows only when a line is wider than
  // the card, and then always, so a tail padded out of sight can be reached.
  const QFont mono = veltaFont(FontFamily::fixedPitch, 12.5);
  payload_ = new QPlainTextEdit(this);
  payload_->setReadOnly(true);
  payload_->setLineWrapMode(QPlainTextEdit::NoWrap);
  payload_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  payload_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  payload_->setFont(mono);
  payload_->setFocusPolicy(Qt::ClickFocus);
  payload_->setFrameShape(QFrame::NoFrame);
  payload_->document()->setDocumentMargin(12);
  leaveVerticalWheelToPage(*payload_);
  const QString surface = themeColor(ColorToken::surfaceSecondary).name();
  payload_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 6px; }"
                     "QScrollBar:horizontal { background: %1; height: 10px; margin: 0 6px 2px 6px; }"
                     "QScrollBar::handle:horizontal { background: %3; border-radius: 4px; min-width: 24px; }"
                     "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                     "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
          .arg(surface, themeColor(ColorToken::textPrimary).name(), themeColor(ColorToken::textTertiary).name()));
  const QString shown = qs(visibleText(approval.action.payload, LineFeeds::keep));
  payload_->setPlainText(shown);
  const QFontMetrics metrics(mono);
  for (const QString& line : shown.split('\n'))
    payloadWidth_ = std::max(payloadWidth_, metrics.horizontalAdvance(line));
  column->addWidget(payload_);

  details_ = new QWidget(this);
  auto* details = new QVBoxLayout(details_);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(4);
  struct DetailRow {
    const char* name;
    std::string value;
    ColorToken color;
  };
  std::vector<DetailRow> rows{{"Risk", approval.risk.reason, risk},
                              {"Directory", approval.action.cwd.string(), ColorToken::textSecondary}};
  if (approval.action.explanation && !approval.action.explanation->empty())
    rows.push_back({"Why", *approval.action.explanation, ColorToken::textSecondary});
  // Before the click, every rule the remembering answer would store.
  const bool offersRemember = offersApproveAndRemember(approval.action, approval.risk);
  if (offersRemember)
    rows.push_back({"Remembers", rememberedPatternsText(approval.action.rememberPatterns), ColorToken::textSecondary});
  // One column of labels, 60 points or as wide as its widest label, so no label is cut.
  const QFontMetrics captionMetrics(VeltaFont::caption());
  int labelWidth = 60;
  for (const DetailRow& row : rows)
    labelWidth = std::max(labelWidth, captionMetrics.horizontalAdvance(QString::fromUtf8(row.name)) + 1);
  for (const DetailRow& detail : rows) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* label = plainLabel(detail.name, VeltaFont::caption(), ColorToken::textTertiary, details_, LabelSelection::none);
    label->setWordWrap(false);
    label->setFixedWidth(labelWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    labels_.push_back(label);
    row->addWidget(label, 0, Qt::AlignTop);
    auto* text = new WrapText(detail.value, FontSpec{.size = 12.5}, detail.color, details_);
    row->addWidget(text, 1);
    details->addLayout(row);
    if (detail.name == std::string_view("Remembers")) remembers_ = text;
  }
  column->addWidget(details_);

  editCaption_ = plainLabel("Edit before approving — the edited command is re-checked by the safety policy.",
                            VeltaFont::caption(), ColorToken::textSecondary, this, LabelSelection::none);
  editor_ = new QPlainTextEdit(this);
  editor_->setFont(mono);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->document()->setDocumentMargin(4);
  editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 6px; }")
                             .arg(surface, themeColor(ColorToken::textPrimary).name()));
  editor_->setMinimumHeight(48);
  editor_->setMaximumHeight(140);
  auto* editColumn = new QVBoxLayout();
  editColumn->setSpacing(4);
  editColumn->addWidget(editCaption_);
  editColumn->addWidget(editor_);
  column->addLayout(editColumn);
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    // Grows with its lines between 48 and 140 points, then scrolls.
    editor_->setFixedHeight(std::clamp(plainTextHeight(*editor_), 48, 140));
  });

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  approve_ = button("Approve", true, this);
  connect(approve_, &QPushButton::clicked, this, [this] { answer(ApprovalResolution::approve()); });
  buttons->addWidget(approve_);
  if (offersRemember) {
    // Doubled: a single "&" would make Alt+R a window-wide key that approves.
    remember_ = button("Approve & Remember", false, this);
    remember_->setToolTip("Also remember a narrow allow rule for this command class");
    // With no rule to store it would only approve, while the row above says it remembers nothing.
    remember_->setEnabled(!approval.action.rememberPatterns.empty());
    connect(remember_, &QPushButton::clicked, this, [this] { answer(ApprovalResolution::approveAndRemember()); });
    buttons->addWidget(remember_);
  }
  edit_ = button("Edit", false, this);
  // Loosening a limit runs the same command or nothing: an edit would be refused.
  offersEdit_ = !approval.action.withoutLimit;
  connect(edit_, &QPushButton::clicked, this, [this] {
    editor_->setPlainText(qs(payload_text_));
    setEditing(true);
  });
  buttons->addWidget(edit_);
  approveEdited_ = button("Approve Edited", true, this);
  connect(approveEdited_, &QPushButton::clicked, this, [this] {
    const std::string trimmed = trimWhitespaceAndNewlines(editor_->toPlainText().toStdString());
    if (trimmed.empty()) return;
    answer(ApprovalResolution::approveEdited(trimmed));
  });
  buttons->addWidget(approveEdited_);
  cancelEdit_ = button("Cancel Edit", false, this);
  connect(cancelEdit_, &QPushButton::clicked, this, [this] { setEditing(false); });
  buttons->addWidget(cancelEdit_);
  buttons->addStretch(1);
  deny_ = button("Deny", false, this);
  deny_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(themeColor(ColorToken::danger).name()));
  connect(deny_, &QPushButton::clicked, this, [this] { answer(ApprovalResolution::deny()); });
  buttons->addWidget(deny_);
  column->addLayout(buttons);
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { refreshEditedButton(); });

  // The border swings between 0.4 and 0.9, eased in and out, 1.2 s each way.
  pulse_ = new QVariantAnimation(this);
  applyMotion(*pulse_, Motion::pulse);
  pulse_->setStartValue(0.4);
  pulse_->setEndValue(0.9);
  connect(pulse_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setStrokeOpacity(value.toDouble()); });
  arming_ = new CardArming(*this);
  for (QPushButton* each : findChildren<QPushButton*>()) arming_->guard(*each);
  setEditing(false);
  fitPayload();
}

void ApprovalCardView::answer(const ApprovalResolution& resolution) {
  if (arming_->armed()) onResolve_(resolution);
}

void ApprovalCardView::showEvent(QShowEvent* event) {
  CardFrame::showEvent(event);
  pulsing_ = true;
  pulse_->start();
}

void ApprovalCardView::hideEvent(QHideEvent* event) {
  CardFrame::hideEvent(event);
  // Off screen it costs nothing; shown again, it pulses on.
  pulse_->stop();
}

void ApprovalCardView::resizeEvent(QResizeEvent* event) {
  CardFrame::resizeEvent(event);
  fitPayload();
}

void ApprovalCardView::fitPayload() {
  // The card's width less its padding: the payload's own width may not follow until later.
  const int width = contentsRect().width() - 32;
  const bool wider = payloadWidth_ + 2 * 12 + 2 > width;
  payload_->setHorizontalScrollBarPolicy(wider ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = wider ? payload_->horizontalScrollBar()->sizeHint().height() : 0;
  payload_->setFixedHeight(plainTextHeight(*payload_) + bar);
}

void ApprovalCardView::setEditing(bool editing) {
  // "Approve Edited" or "Approve" comes where "Edit" or "Cancel Edit" was: a double click's
  // second press must not land on it.
  if (editing != editing_) arming_->rearm();
  editing_ = editing;
  approve_->setVisible(!editing);
  if (remember_) remember_->setVisible(!editing);
  edit_->setVisible(!editing && offersEdit_);
  approveEdited_->setVisible(editing);
  cancelEdit_->setVisible(editing);
  editor_->setVisible(editing);
  editCaption_->setVisible(editing);
  if (editing) editor_->setFocus();
  refreshEditedButton();
}

void ApprovalCardView::refreshEditedButton() {
  approveEdited_->setEnabled(!isOnlyWhitespaceAndNewlines(editor_->toPlainText().toStdString()));
}

void ApprovalCardView::keyPressEvent(QKeyEvent* event) {
  // Keys reach the card only from a focused child that left them unhandled; the editor takes
  // Return itself as a line break, and the card's buttons their own keys.
  const bool answers = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!answers) {
    CardFrame::keyPressEvent(event);
    return;
  }
  if (event->isAutoRepeat()) return;
  if (event->key() == Qt::Key_Escape) {
    pressEscape();
    return;
  }
  if (event->modifiers() != Qt::NoModifier || editing_) {
    CardFrame::keyPressEvent(event);
    return;
  }
  QWidget* focused = window()->focusWidget();
  if (!focused || !isAncestorOf(focused)) return;
  // A focused button of the card answers Return with its own action, never with "Approve".
  if (auto* button = qobject_cast<QAbstractButton*>(focused)) {
    arming_->pressKey(event->key(), [button = QPointer<QAbstractButton>(button)] {
      if (button) button->click();
    });
    return;
  }
  arming_->pressKey(event->key(), [this] { answer(ApprovalResolution::approve()); });
}

void ApprovalCardView::pressEscape() {
  arming_->pressKey(Qt::Key_Escape, [this] { answer(ApprovalResolution::deny()); });
}

bool ApprovalCardView::answerPageKey(const QKeyEvent& event, bool focusUsesReturn) {
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return false;
  // Taken also while the card is not armed: it was meant for what was there before.
  if (event.key() == Qt::Key_Escape) {
    if (!event.isAutoRepeat()) pressEscape();
    return true;
  }
  if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && !editing_ && !focusUsesReturn) {
    if (!event.isAutoRepeat()) arming_->pressKey(event.key(), [this] { answer(ApprovalResolution::approve()); });
    return true;
  }
  return false;
}

CompactionNoticeView::CompactionNoticeView(const CompactionRecord& record, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(symbolLabel("arrow.triangle.2.circlepath", ColorToken::textTertiary, 10, this));
  text_ = plainLabel(compactionText(record, localeWholeNumber), VeltaFont::caption(), ColorToken::textTertiary, this);
  text_->setWordWrap(false);
  row->addWidget(text_);
  row->addStretch(1);
}

QString CompactionNoticeView::text() const { return text_->text(); }

}  // namespace velta
