/*
 * Draws one step of a run as a card, with a block inside it for each tool call. The constructors
 * and update() keep a copy of the data, then render() brings the widgets in line with that copy,
 * so render() has to give the right result however often it runs. Parts that a call may never need
 * start as null pointers, are made by render() on first use and are then shown or hidden. Heights
 * follow the content: resize events on inner viewports lead back to the fit methods, and a motion
 * takes over the height while a block opens or closes. Callbacks from motions and clicks arrive
 * later and read the members as they are by then.
 */
#include "views/task/step_card_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "ui/controls/opened_by_user.h"
#include "ui/controls/sideways_scroll.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "platform/visible_text.h"
#include "state/qt_text.h"
#include "views/task/run_cards.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {

// The colour is written into the style sheet as text, so it is the theme's colour at the time the
// button is made.
QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(VeltaFont::caption());
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                            .arg(themeColor(ColorToken::accent).name()));
  return button;
}

// Icons are drawn at the screen's pixel ratio to stay sharp. A turned pixmap is as large as the
// bounding box of the turned square, about 1.41 times as wide at 45°, and carries the ratio too so
// that it is measured in logical pixels.
QPixmap symbolPixmap(const std::string& symbol, ColorToken color, int size, double degrees = 0) {
  const double ratio = qApp->devicePixelRatio();
  QPixmap pixmap = tintedIcon(qs(symbol), themeColor(color), QSize(size, size), ratio);
  if (degrees == 0) return pixmap;
  QPixmap turned = pixmap.transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
  turned.setDevicePixelRatio(ratio);
  return turned;
}

// The track takes the colour of the block around it, which leaves the handle as the visible part.
// The arrow buttons are given no width.
QString thinScrollBar(const QString& track) {
  return QStringLiteral("QScrollBar:horizontal { background: %1; height: 8px; margin: 0 4px 1px 4px; }"
                        "QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 24px; }"
                        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
      .arg(track, themeColor(ColorToken::textTertiary).name());
}
}  // namespace

StreamingCaret::StreamingCaret(QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this)) {
  setFixedSize(7, 15);
  // One cycle is a fade out and back, each 0.55 s and eased in and out.
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  // The fade runs on a linear 0 to 1 and the cosine below does the easing.
  fade_->setDuration(1100);
  fade_->setLoopCount(-1);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The cosine maps 0 to opacity 1, 0.25 to 0.575, 0.5 to 0.15 and 1 back to 1. Both ends of the
    // loop give the same value, so it repeats without a jump.
    opacity_ = 0.15 + 0.85 * (1 + std::cos(value.toDouble() * 2 * M_PI)) / 2;
    QWidget::update();
  });
}

bool StreamingCaret::fading() const { return fade_->state() == QAbstractAnimation::Running; }

// Each showing begins at full opacity, whatever value the last fade stopped at.
void StreamingCaret::showEvent(QShowEvent*) {
  opacity_ = 1;
  fade_->start();
}

// A stopped animation sends no ticks, so a hidden caret asks for no repaints.
void StreamingCaret::hideEvent(QHideEvent*) { fade_->stop(); }

void StreamingCaret::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  painter.setPen(Qt::NoPen);
  // The colour is looked up at paint time rather than kept, as it depends on whether the widget
  // draws dark.
  painter.setBrush(veltaColor(ColorToken::accent, drawsDark(*this)));
  painter.drawRoundedRect(QRectF(0, 0, 7, 15), 1, 1);
}

// Builds the row of chips that every call has. The command, output, notes and result blocks come
// from render() when the call first has something to put in them.
ToolInvocationView::ToolInvocationView(const LiveInvocation& invocation, double fontSize, bool isLive,
                                       QWidget* parent)
    : QWidget(parent), fontSize_(fontSize), isLive_(isLive) {
  // Has to come before render(), which reads the kept copy and not the argument.
  take(invocation);
  auto* column = column_ = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Each step of the motion fixes the height, which sets the minimum and the maximum together.
  // Both must be released at the end, or the block would keep its last height while its content
  // changes.
  grow_ = new QVariantAnimation(this);
  connect(grow_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFixedHeight(static_cast<int>(std::lround(value.toDouble()))); });
  connect(grow_, &QVariantAnimation::finished, this, [this] {
    // Free to follow its content again.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  });
  chips_ = new QWidget(this);
  auto* chips = new QHBoxLayout(chips_);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  // The tool chip: its symbol and name on a capsule of the chip colour.
  chip_ = new CardFrame(ColorToken::accent, 0.1, std::nullopt, 9, chips_);
  auto* chipRow = new QHBoxLayout(chip_);
  chipRow->setContentsMargins(8, 2, 8, 2);
  chipRow->setSpacing(4);
  symbol_ = new QLabel(chip_);
  symbol_->setFixedSize(10, 10);
  chipRow->addWidget(symbol_);
  // The chips and the card's header are chrome, not text to copy.
  name_ = plainLabel(invocation.name, veltaFont(FontFamily::fixedPitch, 11), ColorToken::accent, chip_,
                     LabelSelection::none);
  name_->setWordWrap(false);
  chipRow->addWidget(name_);
  chips->addWidget(chip_);
  phaseBusy_ = new BusyIndicator(8, 1, chips_);
  chips->addWidget(phaseBusy_);
  phase_ = plainLabel("", VeltaFont::caption(), ColorToken::textTertiary, chips_, LabelSelection::none);
  phase_->setWordWrap(false);
  chips->addWidget(phase_);
  phaseSymbol_ = new QLabel(chips_);
  phaseSymbol_->setFixedSize(10, 10);
  chips->addWidget(phaseSymbol_);
  // The stretch pushes the exit code to the right edge. The badges that render() adds are placed
  // by the index of the phase symbol, so they land before the stretch.
  chips->addStretch(1);
  exit_ = plainLabel("", VeltaFont::caption(), ColorToken::textTertiary, chips_, LabelSelection::none);
  exit_->setWordWrap(false);
  chips->addWidget(exit_);
  column->addWidget(chips_);
  render();
}

// This name hides QWidget::update() within the class, so a plain repaint has to be asked for as
// QWidget::update().
void ToolInvocationView::update(const LiveInvocation& invocation, bool isLive) {
  take(invocation);
  isLive_ = isLive;
  render();
}

namespace {

// What tells a call's arguments from their earlier form: they only grow while the call streams
// and stay as they are once it is stored, so their length with their first and last part.
std::string argumentsKey(std::string_view arguments) {
  constexpr size_t kEnds = 4096;
  // Up to 8192 bytes the arguments are their own key. Longer ones give a key of bounded size:
  // 20000 bytes become "20000:" and two ends of 4096 bytes, 8198 bytes in all.
  if (arguments.size() <= 2 * kEnds) return std::string(arguments);
  return std::to_string(arguments.size()) + ":" + std::string(arguments.substr(0, kEnds)) +
         std::string(arguments.substr(arguments.size() - kEnds));
}

}  // namespace

// The texts are made from the incoming call, because the kept copy never receives the arguments.
// The comparison with the old name and edited payload must therefore run before those fields are
// overwritten further down.
void ToolInvocationView::take(const LiveInvocation& invocation) {
  std::string key = argumentsKey(invocation.argumentsJSON);
  if (!commandKnown_ || key != argumentsKey_ || invocation.editedPayload != invocation_.editedPayload ||
      invocation.name != invocation_.name) {
    // Without this flag a first call with an empty name and empty arguments would match the
    // default members and its texts would never be worked out.
    commandKnown_ = true;
    argumentsKey_ = std::move(key);
    // A plan update gets an empty text, which render() takes as having no command block.
    commandText_ = invocation.name == "update_plan" ? QString() : qs(visibleText(commandShown(invocation), LineFeeds::keep));
    editedFromText_ = editedFromCaption(invocation);
  }
  // Everything but the arguments: a call may carry megabytes, and a live run updates it on every
  // event; the card needs them only for the texts above.
  invocation_.id = invocation.id;
  // Fields are copied one by one, so render() sees a field of the call only if it is listed here.
  invocation_.streamIndex = invocation.streamIndex;
  invocation_.name = invocation.name;
  invocation_.phase = invocation.phase;
  invocation_.output = invocation.output;
  invocation_.result = invocation.result;
  invocation_.exitCode = invocation.exitCode;
  invocation_.policyDecision = invocation.policyDecision;
  invocation_.editedPayload = invocation.editedPayload;
  invocation_.limitNotes = invocation.limitNotes;
  invocation_.ranAgainUnder = invocation.ranAgainUnder;
}

// Renders the new state at once, then plays the change of height over it. The starting height is
// taken before render(), and during a running motion it is the height reached so far, so a quick
// second click turns back from there.
void ToolInvocationView::setExpanded(bool expanded) {
  const int before = height();
  expanded_ = expanded;
  render();
  // The block grows to its new height, or shrinks to it, with the appear motion.
  if (animationsJumpToEnd() || !isVisible() || before <= 0 || !layout()) return;
  // The inner blocks' new sizes reach this layout now rather than one event-loop pass at a time.
  for (QLayout* inner : {static_cast<QLayout*>(outputColumn_), static_cast<QLayout*>(resultColumn_)})
    if (inner) inner->activate();
  // Wrapped text makes the height depend on the width, so the layout is asked for its height at
  // the present width where it supports that.
  const int after = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                  : layout()->totalSizeHint().height();
  if (after == before) return;
  // Pinned to the old height first, so that the block does not jump to its full size before the
  // motion's first step.
  setFixedHeight(before);
  runMotion(*grow_, Motion::appear, before, after);
}

// The slot is a reference to the caller's member, so the new button is stored there and found on
// the next call. The text, the index and the direction of the click count only when the button is
// made. The result is null as long as the link has never been shown.
QPushButton* ToolInvocationView::link(QPushButton*& slot, bool shown, const QString& text, bool expands,
                                      QVBoxLayout* layout, int index) {
  // A styled button costs some 40 KiB: most calls never show theirs, so each is made on first use.
  if (!slot && shown) {
    slot = linkButton(text, layout->parentWidget());
    connect(slot, &QPushButton::clicked, this, [this, expands] {
      setExpanded(expands);
      announceOpenedByUser(*this, grow_);
    });
    layout->insertWidget(index, slot, 0, Qt::AlignLeft);
  }
  if (slot) slot->setVisible(shown);
  return slot;
}

QString ToolInvocationView::resultText() const {
  // isVisible() is also false while a parent is hidden, so the text is empty until the card itself
  // is on screen.
  return resultFrame_ && resultFrame_->isVisible() ? result_->text() : QString();
}

// Makes the block as tall as its text, plus the scroll bar when there is one. A 600 px line in a
// 400 px viewport turns the bar on and adds its height, since the bar would otherwise cover the
// text. Setting the height resizes the viewport and leads back here through the event filter; this
// settles because the choice depends on widths alone.
void ToolInvocationView::fitCommand() {
  if (!commandScroll_) return;
  const int wide = command_->sizeHint().width();
  // Decided again on every width the block gets: a bar only while a line is wider than the block.
  const bool scrolls = wide > commandScroll_->viewport()->width() && commandScroll_->viewport()->width() > 0;
  commandScroll_->setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = scrolls ? commandScroll_->horizontalScrollBar()->sizeHint().height() : 0;
  commandScroll_->setFixedHeight(command_->sizeHint().height() + bar);
}

// The view has no scroll bars of its own, so its height has to match the document or lines would
// be cut off. It runs after new text and after a resize of the viewport, as either can change the
// number of wrapped lines.
void ToolInvocationView::fitOutput() {
  if (!output_) return;
  QTextDocument* document = output_->document();
  const int width = output_->viewport()->width();
  int height = 0;
  if (!output_->isVisible() || width < 100) {
    // Before it is laid out on screen the view is a sliver: a line each until it has its width.
    height = document->blockCount() * QFontMetrics(output_->font()).lineSpacing();
  } else {
    // Setting the width lays the document out again, which is skipped when the width is unchanged.
    if (document->textWidth() != width) document->setTextWidth(width);
    // Rounded up, so that a fraction of a pixel does not clip the last line.
    height = static_cast<int>(std::ceil(document->size().height()));
  }
  height += 2 * output_->frameWidth();
  // Setting a new height resizes the viewport and calls this again; the comparison ends that
  // round.
  if (output_->height() != height) output_->setFixedHeight(height);
}

bool ToolInvocationView::eventFilter(QObject* watched, QEvent* event) {
  if (output_ && watched == output_->viewport() && event->type() == QEvent::Resize) fitOutput();
  // The viewport's own resize: the block's comes before its viewport has the new width.
  if (commandScroll_ && watched == commandScroll_->viewport() && event->type() == QEvent::Resize) fitCommand();
  // The resize is only observed: the base class lets it through, so the viewport still handles it.
  return QWidget::eventFilter(watched, event);
}

// Brings all parts in line with the kept call. New blocks are inserted by the index of their
// neighbours, which keeps the order chips, command, edit note, output or limit notes, result,
// whichever of them appears first.
void ToolInvocationView::render() {
  const LiveInvocation& call = invocation_;
  const bool error = call.result && call.result->isError;
  chipColor_ = error ? ColorToken::danger : ColorToken::accent;
  chip_->setFill(chipColor_);
  symbol_->setPixmap(symbolPixmap(std::string(toolSymbolName(call.name)), chipColor_, 10));
  tintText(*name_, themeColor(chipColor_));
  const bool executing = call.phase == LiveInvocation::Phase::executing;
  phaseBusy_->setVisible(executing);
  switch (call.phase) {
    case LiveInvocation::Phase::streaming: phase_->setText("composing…"); break;
    case LiveInvocation::Phase::executing: phase_->setText("running"); break;
    case LiveInvocation::Phase::finished: phase_->setText(QString()); break;
  }
  phase_->setVisible(call.phase != LiveInvocation::Phase::finished);
  const auto phaseLook = phaseSymbolLook(call);
  phaseSymbol_->setVisible(phaseLook.has_value());
  if (phaseLook) phaseSymbol_->setPixmap(symbolPixmap(phaseLook->symbol, phaseLook->color, 10));
  const auto exitText = exitCodeText(call);
  exit_->setText(exitText ? qs(*exitText) : QString());
  exit_->setVisible(exitText.has_value());
  const auto badge = policyBadgeText(call);
  // The badge is replaced only when its text changes. No badge counts as an empty text, so a call
  // without one passes straight through.
  if (badge.value_or("") != badgeText_) {
    // Deleting the widget also takes it out of the row's layout.
    delete badge_;
    badge_ = nullptr;
    badgeText_ = badge.value_or("");
    if (badge) {
      badge_ = new VeltaBadge(qs(*badge), themeColor(ColorToken::textSecondary), chips_);
      auto* row = static_cast<QHBoxLayout*>(chips_->layout());
      row->insertWidget(row->indexOf(phaseSymbol_) + 1, badge_);
    }
  }
  // Made once and kept from then on. A policy badge that turns up later is inserted right after
  // the phase symbol and so still stands before this one.
  if (const auto again = ranAgainBadgeText(call); again && !ranAgain_) {
    ranAgain_ = new VeltaBadge(qs(*again), themeColor(ColorToken::warning), chips_);
    auto* row = static_cast<QHBoxLayout*>(chips_->layout());
    row->insertWidget(row->indexOf(badge_ ? static_cast<QWidget*>(badge_) : phaseSymbol_) + 1, ranAgain_);
  }

  // The command: unwrapped, on the secondary surface, scrolling sideways when wider.
  const bool command = !commandText_.isEmpty();
  if (command && !commandScroll_) {
    commandScroll_ = new QScrollArea(this);
    commandScroll_->setFrameShape(QFrame::NoFrame);
    commandScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commandScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the label fill the block when the command is shorter than the block is wide.
    commandScroll_->setWidgetResizable(true);
    leaveVerticalWheelToPage(*commandScroll_);
    const QString surface = themeColor(ColorToken::surfaceSecondary).name();
    commandScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 6px; }").arg(surface) +
                                  thinScrollBar(surface));
    command_ = plainLabel("", veltaFont(FontFamily::fixedPitch, std::max(fontSize_ - 1, 1.0)), ColorToken::textPrimary,
                          commandScroll_, LabelSelection::onHover);
    command_->setWordWrap(false);
    // These margins are part of the label's size hint, so fitCommand() counts them in the width
    // and height.
    command_->setContentsMargins(12, 8, 12, 8);
    command_->setAutoFillBackground(false);
    command_->setStyleSheet(QStringLiteral("background: %1;").arg(surface));
    commandScroll_->setWidget(command_);
    commandScroll_->viewport()->setAutoFillBackground(false);
    commandScroll_->viewport()->installEventFilter(this);
    column_->insertWidget(column_->indexOf(chips_) + 1, commandScroll_);
  }
  if (commandScroll_) commandScroll_->setVisible(command);
  // An unchanged text is left alone, which spares the label a new layout on each event of a live
  // run.
  if (command && command_->text() != commandText_) {
    command_->setText(commandText_);
    fitCommand();
  }
  // The block shows what ran; the model's own command stays in view for comparison.
  const auto editedFrom = command ? editedFromText_ : std::nullopt;
  if (editedFrom && !editedFrom_) {
    editedFrom_ = new WrapText("", FontSpec{.size = VeltaFont::caption().pointSizeF()}, ColorToken::textTertiary, this);
    // An edit note is taken only when there is a command, so the command block exists by now and
    // its index is valid.
    column_->insertWidget(column_->indexOf(commandScroll_) + 1, editedFrom_);
  }
  if (editedFrom_) {
    editedFrom_->setVisible(editedFrom.has_value());
    if (editedFrom && editedFrom_->text() != qs(*editedFrom)) editedFrom_->setText(*editedFrom);
  }

  const auto& lines = call.output.lines();
  const size_t count = lines.size();
  // The subtractions below are unsigned, so they rely on this being true only when there are more
  // than kCollapsedOutputLines lines.
  const bool collapsed = outputCollapsed(count, expanded_);
  // Most calls print nothing: their cards go without an output view.
  if (count > 0 && !output_) {
    outputFrame_ = new CardFrame(ColorToken::surfaceSecondary, 0.6, std::nullopt, 6, this);
    outputColumn_ = new QVBoxLayout(outputFrame_);
    outputColumn_->setContentsMargins(12, 8, 12, 8);
    outputColumn_->setSpacing(1);
    output_ = new QTextEdit(outputFrame_);
    output_->setReadOnly(true);
    output_->setFont(veltaFont(FontFamily::fixedPitch, std::max(fontSize_ - 1.5, 1.0)));
    output_->setFrameShape(QFrame::NoFrame);
    output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines wrap to the width, inside a long word too, and the view is as tall as they are.
    output_->setLineWrapMode(QTextEdit::WidgetWidth);
    output_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport's own resize: the view's comes before its viewport has the new width.
    output_->viewport()->installEventFilter(this);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    output_->viewport()->setAutoFillBackground(false);
    output_->setStyleSheet("QTextEdit { background: transparent; }");
    outputColumn_->addWidget(output_);
    // The output goes below the last block present above it. A command that first appears later is
    // inserted right under the chips and so still ends up above the output.
    const int after = editedFrom_     ? column_->indexOf(editedFrom_)
                      : commandScroll_ ? column_->indexOf(commandScroll_)
                                       : column_->indexOf(chips_);
    column_->insertWidget(after + 1, outputFrame_);
  }
  if (outputFrame_) outputFrame_->setVisible(count > 0);
  if (outputColumn_) {
    // The link stands above the output because a collapsed output shows its last lines and hides
    // the earlier ones. It may exist but be hidden, hence the second test of collapsed before its
    // count is set.
    if (link(expand_, count > 0 && collapsed, QString(), true, outputColumn_, 0) && collapsed)
      expand_->setText(qs(expandButtonText(count - kCollapsedOutputLines)));
    // The place is found from the output view, as the expand link above it may or may not have
    // been made.
    link(collapse_, count > 0 && expanded_ && count > kCollapsedOutputLines, "Collapse output", false, outputColumn_,
         outputColumn_->indexOf(output_) + 1);
  }
  if (count > 0) {
    // One document for the whole output: each line is a block in its kind's colour.
    QTextDocument* document = output_->document();
    // Built anew on each render, because the lines shown shift as output arrives and with each
    // expansion or collapse.
    document->clear();
    QTextCursor cursor(document);
    // If the limit were 20, a collapsed output of 50 lines would start at index 30 and the expand
    // link would count 30 hidden lines.
    const size_t first = collapsed ? count - kCollapsedOutputLines : 0;
    for (size_t i = first; i < count; ++i) {
      QTextCharFormat format;
      format.setForeground(themeColor(outputLineColor(lines[i].kind)));
      // A cleared document still has one empty block. The first line goes into it, otherwise the
      // output would begin with a blank line.
      if (i != first) cursor.insertBlock();
      cursor.insertText(qs(visibleText(lines[i].text)), format);
    }
    // Qt's default document margin would add to the measured height and set the text in from the
    // frame's own margins.
    document->setDocumentMargin(0);
    // New text does not resize the viewport by itself, so the event filter would not catch this
    // change.
    fitOutput();
  }
  // A stored call keeps no output, but what its limit refused and whether it ran again stay in
  // view, in the secondary text colour: no fainter than the live output's notes.
  const bool notes = count == 0 && !call.limitNotes.empty();
  if (notes && !limitNotes_) {
    limitNotes_ = new WrapText("", FontSpec{.size = std::max(fontSize_ - 1.5, 1.0)}, ColorToken::textSecondary, this);
    const int after = editedFrom_     ? column_->indexOf(editedFrom_)
                      : commandScroll_ ? column_->indexOf(commandScroll_)
                                       : column_->indexOf(chips_);
    column_->insertWidget(after + 1, limitNotes_);
  }
  if (limitNotes_) {
    limitNotes_->setVisible(notes);
    std::string text;
    // The line break goes between notes and not after the last: "a" and "b" become "a", a break,
    // "b".
    for (const std::string& line : call.limitNotes) text += (text.empty() ? "" : "\n") + line;
    if (notes && limitNotes_->text() != qs(text)) limitNotes_->setText(text);
  }
  const bool shell = call.name == "bash" || call.name == "osascript";
  // A shell call's result is its output; one the app ended during has none, only the note.
  const bool summary =
      count == 0 && call.result && !call.result->content.empty() && (!shell || isInterruptedCall(call));
  // With no output lines, a result "ok" from another tool is shown here, while the same result
  // from bash is not unless the call was interrupted.
  if (summary && !resultFrame_) {
    resultFrame_ = new CardFrame(ColorToken::surfaceSecondary, 0.6, std::nullopt, 6, this);
    resultColumn_ = new QVBoxLayout(resultFrame_);
    resultColumn_->setContentsMargins(12, 8, 12, 8);
    resultColumn_->setSpacing(4);
    result_ = new WrapText("", FontSpec{.size = std::max(fontSize_ - 1.5, 1.0), .monospaced = true},
                           ColorToken::textSecondary, resultFrame_);
    resultColumn_->addWidget(result_);
    // Appended at the end, while the other blocks are inserted by index, so the result stays at
    // the bottom.
    column_->addWidget(resultFrame_);
  }
  if (resultFrame_) resultFrame_->setVisible(summary);
  bool truncated = false;
  if (summary) {
    result_->setColor(call.result->isError ? ColorToken::danger : ColorToken::textSecondary);
    // The preview reports through its last argument whether it cut the text, and that decides on
    // the link below.
    result_->setText(resultPreview(call.result->content, expanded_, &truncated));
  }
  // The link sits under the result text and opens the whole view through setExpanded(), the same
  // state the output's links use.
  if (resultColumn_) link(showAll_, summary && truncated, "Show all", true, resultColumn_, 1);
}

// Builds the full frame of the card at once, apart from the Markdown view and the views of the
// calls, which render() adds when the step has them.
StepCardView::StepCardView(UiServices& services, const LiveStep& step, double fontSize, bool isLive, QWidget* parent)
    : QWidget(parent), services_(services), step_(step), fontSize_(fontSize), isLive_(isLive) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardFrame(ColorToken::surface, 1, ColorToken::border, 10, this);
  outer->addWidget(card);
  auto* column = column_ = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header_ = plainLabel("", VeltaFont::caption(), ColorToken::textTertiary, card, LabelSelection::none);
  header_->setWordWrap(false);
  header->addWidget(header_);
  // The status label: a spinner or a symbol, then its text.
  auto* status = new QHBoxLayout();
  status->setSpacing(4);
  statusBusy_ = new BusyIndicator(8, 1, card);
  status->addWidget(statusBusy_);
  statusSymbol_ = new QLabel(card);
  statusSymbol_->setFixedSize(11, 11);
  status->addWidget(statusSymbol_);
  status_ = plainLabel("", VeltaFont::caption(), ColorToken::textSecondary, card, LabelSelection::none);
  status_->setWordWrap(false);
  status->addWidget(status_);
  header->addLayout(status);
  header->addStretch(1);
  tokens_ = plainLabel("", VeltaFont::caption(), ColorToken::textTertiary, card, LabelSelection::none);
  tokens_->setWordWrap(false);
  header->addWidget(tokens_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // The reasoning, folded behind its disclosure until asked for.
  thinkingSection_ = new QWidget(card);
  auto* thinking = new QVBoxLayout(thinkingSection_);
  thinking->setContentsMargins(0, 0, 0, 0);
  thinking->setSpacing(4);
  thinkingToggle_ = new QToolButton(thinkingSection_);
  thinkingToggle_->setAutoRaise(true);
  thinkingToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  thinkingToggle_->setIconSize(QSize(8, 8));
  thinkingToggle_->setFont(VeltaFont::caption());
  thinkingToggle_->setCursor(Qt::PointingHandCursor);
  thinkingToggle_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 0; }")
                                     .arg(themeColor(ColorToken::textSecondary).name()));
  connect(thinkingToggle_, &QToolButton::clicked, this, [this] {
    setShowThinking(!showThinking_);
    announceOpenedByUser(*this);
  });
  thinking->addWidget(thinkingToggle_, 0, Qt::AlignLeft);
  thinkingFrame_ = new CardFrame(ColorToken::surfaceSecondary, 1, std::nullopt, 6, thinkingSection_);
  auto* thinkingInner = new QVBoxLayout(thinkingFrame_);
  thinkingInner->setContentsMargins(8, 8, 8, 8);
  thinking_ = new WrapText("", FontSpec{.size = std::max(fontSize - 2, 1.0), .monospaced = true},
                           ColorToken::textSecondary, thinkingFrame_, 3);
  thinkingInner->addWidget(thinking_);
  thinking->addWidget(thinkingFrame_);
  // Hidden explicitly to match showThinking_, which starts as false.
  thinkingFrame_->hide();
  column->addWidget(thinkingSection_);
  chevron_ = new QVariantAnimation(this);
  connect(chevron_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { drawChevron(value.toDouble()); });
  // The motion has sent no value yet, so the closed chevron is drawn by hand.
  drawChevron(0);

  text_ = new LongTextView(services_, LongTextView::Form::plain, fontSize, card);
  column->addWidget(text_);
  caret_ = new StreamingCaret(card);
  column->addWidget(caret_);
  invocationsLayout_ = new QVBoxLayout();
  invocationsLayout_->setSpacing(8);
  column->addLayout(invocationsLayout_);
  render();
}

// The step is copied before render(), which reads the members alone.
void StepCardView::update(const LiveStep& step, bool isLive) {
  step_ = step;
  isLive_ = isLive;
  render();
}

ToolInvocationView* StepCardView::invocationView(const std::string& id) const {
  auto found = invocations_.find(id);
  return found == invocations_.end() ? nullptr : found->second;
}

// These queries use isHidden(), which reflects what render() set on the widget itself, so they
// also answer correctly before the card is on screen.
bool StepCardView::showsCaret() const { return !caret_->isHidden(); }
QString StepCardView::statusText() const { return status_->isHidden() ? QString() : status_->text(); }
bool StepCardView::showsProgress() const { return !statusBusy_->isHidden(); }
QString StepCardView::plainText() const {
  // Also empty for a final answer, whose text is in the Markdown view while the plain one is
  // hidden.
  return text_->isHidden() ? QString() : QString::fromStdString(step_.text);
}

// The angle is stored so that a motion cut short can start again from where the chevron stands.
void StepCardView::drawChevron(double degrees) {
  chevronAngle_ = degrees;
  thinkingToggle_->setIcon(QIcon(symbolPixmap("chevron.right", ColorToken::textSecondary, 8, degrees)));
}

void StepCardView::setShowThinking(bool show) {
  if (show == showThinking_) return;
  // Set before the fades begin, as the callback at the end of a fade-out reads it.
  showThinking_ = show;
  // The chevron turns and the reasoning comes or goes with the picker spring.
  runMotion(*chevron_, Motion::picker, chevronAngle_, show ? 90 : 0);
  // With no reasoning yet the section just counts as open, and render() shows the frame once some
  // text arrives.
  if (show && !step_.thinking.empty()) {
    thinking_->setText(step_.thinking);
    thinkingFrame_->show();
    fadeWidget(*thinkingFrame_, Motion::picker, 0, 1);
  } else if (!show && thinkingFrame_->isVisible()) {
    // The fade ends later, when the card may already be gone, so the callback holds a guarded
    // pointer and not a plain one.
    QPointer<StepCardView> self(this);
    fadeWidget(*thinkingFrame_, Motion::picker, 1, 0, [self] {
      // If the section was opened again during the fade-out, hiding the frame now would close it
      // against the user's last click.
      if (self && !self->showThinking_) self->thinkingFrame_->hide();
    });
  }
}

// Brings the card in line with the kept step. Texts of hidden parts are left as they were, since
// the queries and the layout pass hidden widgets over.
void StepCardView::render() {
  header_->setText(QStringLiteral("Step %1").arg(step_.index));
  const StepStatusLook look = stepStatusLook(step_, isLive_);
  status_->setVisible(look.shown);
  statusBusy_->setVisible(look.shown && look.progress);
  statusSymbol_->setVisible(look.shown && !look.symbol.empty());
  if (look.shown) {
    status_->setText(qs(look.text));
    tintText(*status_, themeColor(look.color));
    if (!look.symbol.empty()) statusSymbol_->setPixmap(symbolPixmap(look.symbol, look.color, 11));
  }
  const auto tokens = tokenLine(step_);
  tokens_->setVisible(tokens.has_value());
  if (tokens) tokens_->setText(qs(*tokens));
  const bool thinking = !step_.thinking.empty();
  thinkingSection_->setVisible(thinking);
  if (thinking) {
    thinkingToggle_->setText(qs(thinkingTitle(step_, isLive_)));
    // Closed reasoning is not handed to its view, which saves laying out a growing text nobody
    // sees; setShowThinking() sets it on opening.
    if (showThinking_) {
      thinking_->setText(step_.thinking);
      thinkingFrame_->show();
    }
  }
  const bool answer = step_.isFinalAnswer();
  text_->setVisible(!step_.text.empty() && !answer);
  // Made once, just below the plain text and thus above the caret and the calls. Should the step
  // stop being an answer, the view is kept and hidden.
  if (answer && !markdown_) {
    markdown_ = new LongTextView(services_, LongTextView::Form::markdown, fontSize_, text_->parentWidget());
    column_->insertWidget(column_->indexOf(text_) + 1, markdown_);
  }
  if (markdown_) markdown_->setVisible(answer);
  if (answer)
    markdown_->setText(step_.text);
  else if (!step_.text.empty())
    text_->setText(step_.text);
  // The namespace is spelled out because the member showsCaret() would otherwise hide the free
  // function of the same name.
  caret_->setVisible(velta::showsCaret(step_, isLive_));

  for (const LiveInvocation& invocation : step_.invocations) {
    // Views are matched by call id, so two entries with the same id share one view and the later
    // one's data is what shows. Views appear in the order their ids were first seen, and none is
    // removed here when an id no longer occurs.
    auto found = invocations_.find(invocation.id);
    if (found != invocations_.end()) {
      found->second->update(invocation, isLive_);
      continue;
    }
    auto* view = new ToolInvocationView(invocation, fontSize_, isLive_, this);
    // Adding the view to this layout makes it a child of the card frame, so Qt's parent owns it
    // and the map holds a plain pointer.
    invocationsLayout_->addWidget(view);
    invocations_.emplace(invocation.id, view);
  }
}

}  // namespace velta
