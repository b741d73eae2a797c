#include "app/palette/command_palette_view.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/palette/palette_ranking.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/symbol_view.h"
#include "ui/shell/task_row.h"

namespace velta {

namespace {

constexpr int kListMaxHeight = 320;

// A key's name on a small rounded plate, as a hint beside the field.
class KeyHint : public QWidget {
 public:
  explicit KeyHint(QString text, QWidget* parent = nullptr) : QWidget(parent), text_(std::move(text)) {
    setFont(veltaFont(FontFamily::fixedPitch, 10));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 8, metrics.height() + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = drawsDark(*this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(veltaColor(ColorToken::surfaceSecondary, dark));
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    painter.setPen(veltaColor(ColorToken::textTertiary, dark));
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

}  // namespace

QString paletteKindLabel(PaletteItem::Kind kind) {
  switch (kind) {
    case PaletteItem::Kind::action: return "action";
    case PaletteItem::Kind::template_: return "template";
    case PaletteItem::Kind::task: return "task";
  }
  return "action";
}

// ---- PaletteRow

PaletteRow::PaletteRow(const PaletteItem& item, bool marked, QWidget* parent)
    : QAbstractButton(parent), title_(toQString(item.title)), marked_(marked) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  new HoverHighlight(this, 6);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 5, 8, 5);
  layout->setSpacing(8);
  auto* symbol = new SymbolView(toQString(item.symbolName), 12, ColorToken::accent);
  auto* symbolBox = new QWidget;
  symbolBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  symbolBox->setFixedWidth(18);
  auto* symbolLayout = new QHBoxLayout(symbolBox);
  symbolLayout->setContentsMargins(0, 0, 0, 0);
  symbolLayout->addWidget(symbol, 0, Qt::AlignCenter);
  layout->addWidget(symbolBox);
  auto* title = new ElidedLabel(veltaFont(FontFamily::system, 13), ColorToken::textPrimary);
  title->setObjectName("title");
  title->setText(title_);
  layout->addWidget(title);
  if (item.subtitle) {
    auto* subtitle = new ElidedLabel(VeltaFont::caption(), ColorToken::textTertiary);
    subtitle->setObjectName("subtitle");
    subtitle->setText(toQString(*item.subtitle));
    layout->addWidget(subtitle);
  }
  layout->addStretch(1);
  auto* badge = new VeltaBadge(paletteKindLabel(item.kind), veltaColor(ColorToken::textSecondary, drawsDark(*this)));
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(badge);
  if (marked_) {
    auto* hint = new ElidedLabel(veltaFont(FontFamily::fixedPitch, 10), ColorToken::textTertiary);
    hint->setObjectName("returnHint");
    hint->setText(QString::fromUtf8("\u21A9"));
    hint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hint->setFixedWidth(hint->sizeHint().width());
    layout->addWidget(hint);
  }
}

void PaletteRow::paintEvent(QPaintEvent*) {
  if (!marked_) return;  // the hover highlight draws itself before this
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::accentSubtle, drawsDark(*this)));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

// ---- CommandPaletteView

CommandPaletteView::CommandPaletteView(std::vector<PaletteItem> items, std::function<void()> onDismiss,
                                       QWidget* parent)
    : QWidget(parent), items_(std::move(items)), onDismiss_(std::move(onDismiss)) {
  setObjectName("CommandPaletteView");
  setFixedWidth(560);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setGraphicsEffect(VeltaShadow::soft(this));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(12, 12, 12, 12);
  searchRow->setSpacing(8);
  searchRow->addWidget(new SymbolView("command", 13, ColorToken::accent));
  field_ = new QLineEdit;
  field_->setFrame(false);
  field_->setFont(veltaFont(FontFamily::system, 15));
  field_->setPlaceholderText(QString::fromUtf8("Type a command, template, or task\u2026"));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setStyleSheet("QLineEdit { background: transparent; border: none; }");
  field_->installEventFilter(this);
  searchRow->addWidget(field_, 1);
  searchRow->addWidget(new KeyHint("esc"));
  layout->addLayout(searchRow);
  auto* hairline = new VeltaHairline;
  hairline->setFixedWidth(560);
  layout->addWidget(hairline);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFixedWidth(560);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(4, 4, 4, 4);
  listLayout_->setSpacing(1);
  listLayout_->setAlignment(Qt::AlignTop);
  auto* noMatches = new ElidedLabel(veltaFont(FontFamily::system, 12.5), ColorToken::textTertiary);
  noMatches->setText("No matches");
  auto* noMatchesBox = new QWidget;
  auto* noMatchesLayout = new QHBoxLayout(noMatchesBox);
  noMatchesLayout->setContentsMargins(12, 12, 12, 12);
  noMatchesLayout->addWidget(noMatches, 0, Qt::AlignCenter);
  noMatches_ = noMatchesBox;
  listLayout_->addWidget(noMatches_);
  scroll_->setWidget(list_);
  layout->addWidget(scroll_);

  setFocusProxy(field_);
  connect(field_, &QLineEdit::textChanged, this, &CommandPaletteView::rebuildRows);
  connect(field_, &QLineEdit::returnPressed, this, &CommandPaletteView::runFirst);
  rebuildRows();
}

std::vector<size_t> CommandPaletteView::filtered() const {
  return rankedPaletteIndices(items_, field_->text().toStdString());
}

bool CommandPaletteView::showsNoMatches() const { return !noMatches_->isHidden(); }

void CommandPaletteView::rebuildRows() {
  for (PaletteRow* row : rows_) delete row;
  rows_.clear();
  const std::vector<size_t> ranked = filtered();
  // The mark follows the query as typed, so a query of spaces marks the first row too.
  const bool marking = !field_->text().isEmpty();
  const size_t shown = std::min(ranked.size(), size_t(kPaletteRowLimit));
  for (size_t i = 0; i < shown; ++i) {
    const size_t index = ranked[i];
    auto* row = new PaletteRow(items_[index], marking && i == 0, list_);
    connect(row, &QAbstractButton::clicked, this, [this, index] { run(index); });
    listLayout_->addWidget(row);
    row->show();  // now, not when the layout gets round to it: the list's height counts it
    rows_.push_back(row);
  }
  noMatches_->setVisible(ranked.empty());
  list_->adjustSize();
  scroll_->setFixedHeight(std::min(kListMaxHeight, list_->sizeHint().height()));
  updateGeometry();
}

void CommandPaletteView::runFirst() {
  const std::vector<size_t> ranked = filtered();
  if (!ranked.empty()) run(ranked.front());
}

void CommandPaletteView::run(size_t index) {
  // Copies first: dismissing may retire this view, and nothing of it is touched afterwards.
  const std::function<void()> perform = items_[index].perform;
  const std::function<void()> dismiss = onDismiss_;
  if (dismiss) dismiss();
  if (perform) perform();
}

void CommandPaletteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
  painter.setBrush(veltaColor(ColorToken::surface, dark));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void CommandPaletteView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->setFocus(Qt::PopupFocusReason);
}

bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // The field would take Ctrl+K as "delete to the end of the line"; the window's palette
  // shortcut must win, so the same key closes the palette.
  if (event->type() == QEvent::ShortcutOverride &&
      key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_K)) {
    event->ignore();
    return true;
  }
  if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
    if (const std::function<void()> dismiss = onDismiss_) dismiss();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velta
