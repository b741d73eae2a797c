#include "richtext/views/code_block_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "richtext/views/text_block_view.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"

namespace velta {

CopyCodeButton::CopyCodeButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setToolTip("Copy code");
  setAccessibleName("Copy code");
  setFocusPolicy(Qt::NoFocus);
}

void CopyCodeButton::setState(bool shown, bool copied) {
  shown_ = shown;
  copied_ = copied;
  update();
}

QString CopyCodeButton::iconName() const { return copied_ ? "checkmark" : "doc.on.doc"; }

QSize CopyCodeButton::sizeHint() const {
  const int side = QFontMetrics(VeltaFont::caption()).height() + 4;
  return {side, side};
}

void CopyCodeButton::paintEvent(QPaintEvent*) {
  // Hidden by transparency: it keeps its room in the header.
  if (!shown_) return;
  QPainter painter(this);
  const bool dark = drawsDark(*this);
  const QColor tint = veltaColor(copied_ ? ColorToken::success : ColorToken::textSecondary, dark);
  const int side = QFontMetrics(VeltaFont::caption()).height();
  QRectF target(0, 0, side, side);
  target.moveCenter(QRectF(rect()).center());
  if (isDown()) {
    // Pressed content shrinks slightly, as the app's pressable controls do.
    const QPointF centre = target.center();
    target.setSize(target.size() * 0.97);
    target.moveCenter(centre);
  }
  painter.drawPixmap(target, tintedIcon(iconName(), tint, QSize(side, side), devicePixelRatioF()), QRectF());
}

CodeBlockView::CodeBlockView(UiServices& services, QWidget* parent)
    : QWidget(parent), services_(services), label_(new QLabel), button_(new CopyCodeButton), text_(new CodeTextView(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 8, 12, 0);
  header->setSpacing(8);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(VeltaFont::caption());
  header->addWidget(label_);
  header->addSpacing(8);
  header->addStretch(1);
  header->addWidget(button_);
  column->addLayout(header);
  text_->setPadding(QMargins(12, 4, 12, 8));
  column->addWidget(text_);
  connect(button_, &QAbstractButton::clicked, this, &CodeBlockView::copy);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void CodeBlockView::setCode(std::string code, std::optional<std::string> language, double fontSize) {
  code_ = code;
  // The fence language as written, upper-cased whole; shown as plain text.
  const QString label = language ? QString::fromStdString(*language).toUpper() : QString();
  label_->setText(label);
  label_->setVisible(!label.isEmpty());
  colorLabel();
  text_->setCode(std::move(code), std::move(language), fontSize);
  updateGeometry();
}

QString CodeBlockView::label() const { return label_->text(); }

void CodeBlockView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) colorLabel();
}

void CodeBlockView::colorLabel() {
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, veltaColor(ColorToken::textSecondary, drawsDark(*this)));
  label_->setPalette(palette);
}

int CodeBlockView::heightForWidth(int width) const { return layout()->heightForWidth(width); }

void CodeBlockView::setHovering(bool hovering) {
  hovering_ = hovering;
  button_->setState(hovering_ || copied_, copied_);
}

void CodeBlockView::setCopied(bool copied) {
  copied_ = copied;
  button_->setState(hovering_ || copied_, copied_);
}

void CodeBlockView::copy() {
  services_.copyToClipboard(QString::fromStdString(code_));
  const int64_t generation = ++copyGeneration_;
  setCopied(true);
  // Only the latest copy ends the confirmation.
  QTimer::singleShot(confirmation_, this, [this, generation] {
    if (copyGeneration_ == generation) setCopied(false);
  });
}

void CodeBlockView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(path, veltaColor(ColorToken::surfaceSecondary, dark));
}

void CodeBlockView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovering(true);
}

void CodeBlockView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovering(false);
}

}  // namespace velta
