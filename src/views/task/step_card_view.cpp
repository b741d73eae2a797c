#include "views/task/step_card_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/visible_text.h"
#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_view.h"
#include "state/qt_text.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "views/task/run_cards.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {

QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(VeltaFont::caption());
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                            .arg(themeColor(ColorToken::accent).name()));
  return button;
}
}  // namespace

StreamingCaret::StreamingCaret(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setFixedSize(8, 16);
  connect(timer_, &QTimer::timeout, this, [this] {
    on_ = !on_;
    QWidget::update();
  });
}

void StreamingCaret::showEvent(QShowEvent*) {
  on_ = true;
  timer_->start(530);
}

void StreamingCaret::hideEvent(QHideEvent*) { timer_->stop(); }

void StreamingCaret::paintEvent(QPaintEvent*) {
  if (!on_) return;
  QPainter painter(this);
  painter.fillRect(QRect(1, 2, 6, 13), veltaColor(ColorToken::accent, drawsDark(*this)));
}

ToolInvocationView::ToolInvocationView(const LiveInvocation& invocation, double fontSize, bool isLive,
                                       QWidget* parent)
    : QWidget(parent), invocation_(invocation), fontSize_(fontSize), isLive_(isLive) {
  auto* column = column_ = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* chips = new QHBoxLayout();
  chips->setSpacing(6);
  chips->addWidget(symbolLabel(std::string(toolSymbolName(invocation.name)), ColorToken::accent, 11, this));
  // The chips and the card's header are chrome, not text to copy; the texts select on hover.
  name_ = plainLabel(invocation.name, veltaFont(FontFamily::fixedPitch, 11), ColorToken::accent, this,
                     LabelSelection::none);
  name_->setWordWrap(false);
  chips->addWidget(name_);
  phase_ = plainLabel("", VeltaFont::caption(), ColorToken::textSecondary, this, LabelSelection::none);
  chips->addWidget(phase_);
  exit_ = plainLabel("", veltaFont(FontFamily::fixedPitch, 10.5), ColorToken::textTertiary, this,
                     LabelSelection::none);
  chips->addWidget(exit_);
  badge_ = plainLabel("", VeltaFont::caption(), ColorToken::textSecondary, this, LabelSelection::none);
  chips->addWidget(badge_);
  chips->addStretch(1);
  column->addLayout(chips);

  const QFont mono = veltaFont(FontFamily::fixedPitch, std::max(fontSize - 1, 1.0));
  command_ = plainLabel("", mono, ColorToken::textPrimary, this, LabelSelection::onHover);
  column->addWidget(command_);
  result_ = plainLabel("", veltaFont(FontFamily::fixedPitch, std::max(fontSize - 1.5, 1.0)), ColorToken::textSecondary,
                       this, LabelSelection::onHover);
  column->addWidget(result_);
  render();
}

void ToolInvocationView::update(const LiveInvocation& invocation, bool isLive) {
  invocation_ = invocation;
  isLive_ = isLive;
  render();
}

void ToolInvocationView::setExpanded(bool expanded) {
  expanded_ = expanded;
  render();
}

QPushButton* ToolInvocationView::link(QPushButton*& slot, bool shown, const QString& text, bool expands,
                                      QWidget* after) {
  // A styled button costs some 40 KiB: most calls never show theirs, so each is made on first use.
  if (!slot && shown) {
    slot = linkButton(text, this);
    connect(slot, &QPushButton::clicked, this, [this, expands] { setExpanded(expands); });
    column_->insertWidget(column_->indexOf(after) + 1, slot);
  }
  if (slot) slot->setVisible(shown);
  return slot;
}

QString ToolInvocationView::resultText() const { return result_->isVisible() ? result_->text() : QString(); }

void ToolInvocationView::render() {
  const LiveInvocation& call = invocation_;
  const bool error = call.result && call.result->isError;
  tintText(*name_, themeColor(error ? ColorToken::danger : ColorToken::accent));
  switch (call.phase) {
    case LiveInvocation::Phase::streaming: phase_->setText("composing…"); break;
    case LiveInvocation::Phase::executing: phase_->setText("running"); break;
    case LiveInvocation::Phase::finished:
      phase_->setText(call.result ? (error ? "✕" : "✓") : "");
      tintText(*phase_, themeColor(error ? ColorToken::danger : ColorToken::success));
      break;
  }
  const auto exitText = exitCodeText(call);
  exit_->setText(exitText ? qs(*exitText) : QString());
  exit_->setVisible(exitText.has_value());
  const auto badge = policyBadgeText(call);
  badge_->setText(badge ? qs(*badge) : QString());
  badge_->setVisible(badge.has_value());
  const bool command = showsCommandBlock(call);
  command_->setVisible(command);
  if (command) command_->setText(qs(visibleText(call.displayPayload(), LineFeeds::keep)));

  const auto& lines = call.output.lines();
  const size_t count = lines.size();
  const bool collapsed = outputCollapsed(count, expanded_);
  // Most calls print nothing: their cards go without an output view.
  if (count > 0 && !output_) {
    output_ = new QTextEdit(this);
    output_->setReadOnly(true);
    output_->setFont(veltaFont(FontFamily::fixedPitch, std::max(fontSize_ - 1.5, 1.0)));
    output_->setFrameShape(QFrame::NoFrame);
    output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    output_->setLineWrapMode(QTextEdit::NoWrap);
    output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    output_->viewport()->setAutoFillBackground(false);
    output_->setStyleSheet("QTextEdit { background: transparent; }");
    column_->insertWidget(column_->indexOf(expand_ ? static_cast<QWidget*>(expand_) : command_) + 1, output_);
  }
  if (output_) output_->setVisible(count > 0);
  if (link(expand_, count > 0 && collapsed, QString(), true, command_) && collapsed)
    expand_->setText(qs(expandButtonText(count - kCollapsedOutputLines)));
  link(collapse_, count > 0 && expanded_ && count > kCollapsedOutputLines, "Collapse output", false, output_);
  if (count > 0) {
    // One document for the whole output: each line is a block in its kind's colour.
    QTextDocument* document = output_->document();
    document->clear();
    QTextCursor cursor(document);
    const size_t first = collapsed ? count - kCollapsedOutputLines : 0;
    for (size_t i = first; i < count; ++i) {
      QTextCharFormat format;
      format.setForeground(themeColor(outputLineColor(lines[i].kind)));
      if (i != first) cursor.insertBlock();
      cursor.insertText(qs(visibleText(lines[i].text)), format);
    }
    document->setDocumentMargin(2);
    const int shown = static_cast<int>(count - first);
    output_->setFixedHeight(shown * QFontMetrics(output_->font()).lineSpacing() + 8 +
                            output_->horizontalScrollBar()->sizeHint().height());
  }
  const bool shell = call.name == "bash" || call.name == "osascript";
  const bool summary = count == 0 && call.result && !call.result->content.empty() && !shell;
  result_->setVisible(summary);
  bool truncated = false;
  if (summary) result_->setText(qs(visibleText(resultPreview(call.result->content, expanded_, &truncated), LineFeeds::keep)));
  link(showAll_, summary && truncated, "Show all", true, result_);
}

StepCardView::StepCardView(UiServices& services, const LiveStep& step, double fontSize, bool isLive, QWidget* parent)
    : QWidget(parent), services_(services), step_(step), fontSize_(fontSize), isLive_(isLive) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardFrame(ColorToken::surface, 1, ColorToken::border, 12, this);
  outer->addWidget(card);
  auto* column = column_ = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header_ = plainLabel("", VeltaFont::caption(), ColorToken::textTertiary, card, LabelSelection::none);
  header_->setWordWrap(false);
  header->addWidget(header_);
  status_ = plainLabel("", VeltaFont::caption(), ColorToken::textSecondary, card, LabelSelection::none);
  status_->setWordWrap(false);
  header->addWidget(status_);
  header->addStretch(1);
  tokens_ = plainLabel("", veltaFont(FontFamily::fixedPitch, 10), ColorToken::textTertiary, card,
                       LabelSelection::none);
  tokens_->setWordWrap(false);
  header->addWidget(tokens_, 0, Qt::AlignVCenter);
  column->addLayout(header);
  thinkingTitle_ = plainLabel("", VeltaFont::caption(), ColorToken::textTertiary, card, LabelSelection::none);
  column->addWidget(thinkingTitle_);
  thinking_ = plainLabel("", veltaFont(FontFamily::system, std::max(fontSize - 2, 1.0)), ColorToken::textSecondary,
                         card, LabelSelection::onHover);
  column->addWidget(thinking_);
  text_ = plainLabel("", veltaFont(FontFamily::system, fontSize), ColorToken::textPrimary, card,
                     LabelSelection::onHover);
  column->addWidget(text_);
  caret_ = new StreamingCaret(card);
  column->addWidget(caret_);
  invocationsLayout_ = new QVBoxLayout();
  invocationsLayout_->setSpacing(10);
  column->addLayout(invocationsLayout_);
  render();
}

void StepCardView::update(const LiveStep& step, bool isLive) {
  step_ = step;
  isLive_ = isLive;
  render();
}

ToolInvocationView* StepCardView::invocationView(const std::string& id) const {
  auto found = invocations_.find(id);
  return found == invocations_.end() ? nullptr : found->second;
}

bool StepCardView::showsCaret() const { return !caret_->isHidden(); }
QString StepCardView::statusText() const { return status_->isHidden() ? QString() : status_->text(); }
QString StepCardView::plainText() const { return text_->isHidden() ? QString() : text_->text(); }

void StepCardView::render() {
  header_->setText(QStringLiteral("Step %1").arg(step_.index));
  const StepStatusLook look = stepStatusLook(step_.status, isLive_);
  status_->setVisible(look.shown);
  status_->setText(qs(look.progress ? look.text + "…" : look.text));
  tintText(*status_, themeColor(look.color));
  const auto tokens = tokenLine(step_);
  tokens_->setVisible(tokens.has_value());
  if (tokens) tokens_->setText(qs(*tokens));
  const bool thinking = !step_.thinking.empty();
  thinkingTitle_->setVisible(thinking);
  thinking_->setVisible(thinking);
  if (thinking) {
    thinkingTitle_->setText(qs(thinkingTitle(step_, isLive_)));
    thinking_->setText(qs(step_.thinking));
  }
  const bool answer = step_.isFinalAnswer();
  text_->setVisible(!step_.text.empty() && !answer);
  if (answer && !markdown_) {
    markdown_ = new MarkdownView(services_, fontSize_, text_->parentWidget());
    column_->insertWidget(column_->indexOf(text_) + 1, markdown_);
  }
  if (markdown_) markdown_->setVisible(answer);
  if (answer) {
    if (markdownText_ != step_.text) {
      markdownText_ = step_.text;
      markdown_->setBlocks(MarkdownBlockParser::parse(step_.text, fontSize_));
    }
  } else if (!step_.text.empty()) {
    text_->setText(qs(step_.text));
  }
  caret_->setVisible(velta::showsCaret(step_, isLive_));

  for (const LiveInvocation& invocation : step_.invocations) {
    auto found = invocations_.find(invocation.id);
    if (found != invocations_.end()) {
      found->second->update(invocation, isLive_);
      continue;
    }
    auto* view = new ToolInvocationView(invocation, fontSize_, isLive_, this);
    invocationsLayout_->addWidget(view);
    invocations_.emplace(invocation.id, view);
  }
}

}  // namespace velta
