#include "views/task/task_info_popover.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "state/qt_text.h"
#include "views/task/run_cards.h"

namespace velta {

namespace {

constexpr int kWidth = 380;
constexpr int kArrow = 8;

QLabel* text(const QString& value, const QFont& font, ColorToken color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(value);
  label->setFont(font);
  tintText(*label, themeColor(color));
  return label;
}
}  // namespace

QString TaskInfoPopover::middleTruncated(const QString& path, const QFontMetrics& metrics, int width) {
  if (width <= 0) return path;
  // Whole when it fits on two lines; otherwise its two ends with "…" between them.
  // Some room is kept: a line holds less than its width when the break falls inside a wide glyph.
  const int room = 2 * width - 2 * metrics.averageCharWidth();
  QString shown = metrics.horizontalAdvance(path) <= room ? path : metrics.elidedText(path, Qt::ElideMiddle, room);
  if (metrics.horizontalAdvance(shown) <= width) return shown;
  // Break it where the first line is full: a path rarely has a space to wrap at.
  int cut = 0;
  while (cut < shown.size() && metrics.horizontalAdvance(shown.left(cut + 1)) <= width) ++cut;
  if (cut > 0 && shown.at(cut - 1).isHighSurrogate()) --cut;
  return shown.left(cut) + '\n' + shown.mid(cut);
}

TaskInfoPopover::TaskInfoPopover(QWidget* anchor, const TaskInfoTexts& texts, std::function<void()> onClosed)
    : QFrame(anchor->window()), anchor_(anchor), onClosed_(std::move(onClosed)) {
  setObjectName("taskInfoPopover");
  setAttribute(Qt::WA_NoMousePropagation);
  setFixedWidth(kWidth);
  const QFont body = veltaFont(FontFamily::system, 12.5);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16 + kArrow, 16, 16);
  column->setSpacing(12);
  column->addWidget(text("Task", veltaFont(FontFamily::system, 13.5, QFont::Medium), ColorToken::textPrimary, this));

  auto* rows = new QGridLayout();
  rows->setHorizontalSpacing(12);
  rows->setVerticalSpacing(12);
  rows->setColumnStretch(1, 1);
  int row = 0;
  auto addRow = [&](const QString& name, QLabel* value) {
    rows->addWidget(text(name, body, ColorToken::textPrimary, this), row, 0, Qt::AlignLeft | Qt::AlignTop);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    rows->addWidget(value, row, 1);
    ++row;
  };
  addRow("Budgets", text(qs(texts.budgets), body, ColorToken::textSecondary, this));
  addRow("Used this run", text(qs(texts.used), body, ColorToken::textSecondary, this));
  if (texts.workspace) {
    const QString full = QString::fromStdString(*texts.workspace);
    const QFontMetrics metrics(body);
    const int labelWidth = metrics.horizontalAdvance("Used this run");
    const int valueWidth = kWidth - 32 - 12 - labelWidth;
    workspace_ = text(middleTruncated(full, metrics, valueWidth), body, ColorToken::textSecondary, this);
    workspace_->setToolTip(plainToolTip(full));
    workspace_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addRow("Workspace", workspace_);
  }
  column->addLayout(rows);
  column->addWidget(new VeltaHairline(this));
  column->addWidget(text("System prompt", VeltaFont::caption(), ColorToken::textSecondary, this));

  prompt_ = new QPlainTextEdit(this);
  prompt_->setReadOnly(true);
  prompt_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  prompt_->setFixedSize(340, 160);
  prompt_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  prompt_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  prompt_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  prompt_->setFont(veltaFont(FontFamily::fixedPitch, 10.5));
  prompt_->setFrameShape(QFrame::NoFrame);
  prompt_->document()->setDocumentMargin(8);
  prompt_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 6px; }")
                             .arg(themeColor(ColorToken::surfaceSecondary).name(),
                                  themeColor(ColorToken::textSecondary).name()));
  prompt_->setPlainText(QString::fromStdString(texts.systemPrompt));
  column->addWidget(prompt_);

  adjustSize();
  place();
  qApp->installEventFilter(this);
  show();
  raise();
}

TaskInfoPopover::~TaskInfoPopover() { qApp->removeEventFilter(this); }

void TaskInfoPopover::place() {
  QWidget* window = parentWidget();
  if (!anchor_ || !window) return;
  const QPoint below = anchor_->mapTo(window, QPoint(anchor_->width() / 2, anchor_->height()));
  const int x = std::clamp(below.x() - kWidth / 2, 8, std::max(8, window->width() - kWidth - 8));
  arrowX_ = below.x() - x;
  move(x, below.y());
  update();
}

void TaskInfoPopover::dismiss() {
  if (closing_) return;
  closing_ = true;
  qApp->removeEventFilter(this);
  hide();
  if (onClosed_) onClosed_();
  deleteLater();
}

void TaskInfoPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  const QRectF body = QRectF(rect()).adjusted(0.5, kArrow + 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(body, 10, 10);
  const double tip = std::clamp<double>(arrowX_, 18, width() - 18);
  QPainterPath arrow;
  arrow.moveTo(tip - kArrow, body.top() + 1);
  arrow.lineTo(tip, 0.5);
  arrow.lineTo(tip + kArrow, body.top() + 1);
  arrow.closeSubpath();
  shape = shape.united(arrow);
  painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
  painter.setBrush(veltaColor(ColorToken::surface, dark));
  painter.drawPath(shape.simplified());
}

bool TaskInfoPopover::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (rect().contains(mapFromGlobal(global))) return false;
      const bool onAnchor = anchor_ && anchor_->rect().contains(anchor_->mapFromGlobal(global)) &&
                            anchor_->isVisible();
      dismiss();
      // Its own button closes it and does not open it again.
      return onAnchor;
    }
    case QEvent::KeyPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && widget && widget->window() == window()) {
        dismiss();
        return true;
      }
      return false;
    }
    case QEvent::Resize:
      if (watched == parentWidget()) place();
      return false;
    case QEvent::WindowDeactivate:
      if (watched == parentWidget()) dismiss();
      return false;
    default: return false;
  }
}

}  // namespace velta
