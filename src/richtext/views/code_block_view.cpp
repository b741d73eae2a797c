#include "richtext/views/code_block_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "richtext/views/text_block_view.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"

namespace velta {

namespace {

// Runs `animation` from where `value` stands to `to` with the hover motion, writing each step
// into `value` and repainting `owner`.
void animate(QVariantAnimation& animation, double& value, double to) {
  animation.stop();
  applyMotion(animation, Motion::hover);
  animation.setStartValue(value);
  animation.setEndValue(to);
  animation.start();
}

void follow(QVariantAnimation& animation, double& value, QWidget* owner) {
  QObject::connect(&animation, &QVariantAnimation::valueChanged, owner, [&value, owner](const QVariant& current) {
    value = current.toDouble();
    owner->update();
  });
}

}  // namespace

CopyCodeButton::CopyCodeButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setToolTip("Copy code");
  setAccessibleName("Copy code");
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  follow(fade_, opacity_, this);
  follow(swap_, confirmation_, this);
  follow(press_, scale_, this);
  connect(this, &QAbstractButton::pressed, this, [this] { animate(press_, scale_, 0.97); });
  connect(this, &QAbstractButton::released, this, [this] { animate(press_, scale_, 1.0); });
}

void CopyCodeButton::setState(bool shown, bool copied) {
  if (shown != shown_) animate(fade_, opacity_, shown ? 1.0 : 0.0);
  if (copied != copied_) animate(swap_, confirmation_, copied ? 1.0 : 0.0);
  shown_ = shown;
  copied_ = copied;
}

QString CopyCodeButton::iconName() const { return copied_ ? "checkmark" : "doc.on.doc"; }

QSize CopyCodeButton::sizeHint() const {
  // The symbol at the caption's size: the header is as tall as its label.
  const int side = QFontMetrics(VeltaFont::caption()).height();
  return {side, side};
}

void CopyCodeButton::paintEvent(QPaintEvent*) {
  // Hidden by transparency: it keeps its room in the header.
  if (opacity_ <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool dark = drawsDark(*this);
  const int side = QFontMetrics(VeltaFont::caption()).height();
  QRectF target(0, 0, side, side);
  target.moveCenter(QRectF(rect()).center());
  const QPointF centre = target.center();
  target.setSize(target.size() * scale_);
  target.moveCenter(centre);
  const auto draw = [&](const QString& name, ColorToken color, double share) {
    if (share <= 0) return;
    painter.setOpacity(opacity_ * share);
    painter.drawPixmap(target, tintedIcon(name, veltaColor(color, dark), QSize(side, side), devicePixelRatioF()),
                       QRectF());
  };
  draw("doc.on.doc", ColorToken::textSecondary, 1 - confirmation_);
  draw("checkmark", ColorToken::success, confirmation_);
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
  // A widget, not a spacer item: the header's spacing goes on both of its sides, as between any
  // two of its elements, and not before it while the label is hidden.
  auto* spacer = new QWidget;
  spacer->setMinimumWidth(8);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  header->addWidget(spacer);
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

std::optional<double> CodeBlockView::firstBaseline(int width) const {
  const QMargins header = layout()->itemAt(0)->layout()->contentsMargins();
  const int labelHeight = label_->sizeHint().height();
  const int headerHeight = std::max(label_->isHidden() ? 0 : labelHeight, button_->sizeHint().height());
  if (!label_->isHidden()) {
    // The label is centred in the header row, its text centred in the label.
    return header.top() + (headerHeight - labelHeight) / 2.0 + QFontMetricsF(label_->font()).ascent();
  }
  const std::optional<double> code = text_->firstBaseline(width);
  if (!code) return std::nullopt;
  return header.top() + headerHeight + *code;
}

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
