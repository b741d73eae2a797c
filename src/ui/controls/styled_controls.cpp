#include "ui/controls/styled_controls.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

#include "ui/design/velta_style.h"

namespace velta {

bool drawsDark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightnessF() < 0.5; }

void tintText(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget.setPalette(palette);
}

QString plainToolTip(const QString& text) {
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

VeltaBadge::VeltaBadge(QString text, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(std::move(color)) {
  setFont(VeltaFont::caption());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize VeltaBadge::textSize() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_), metrics.height()};
}

QSize VeltaBadge::sizeHint() const { return textSize() + QSize(16, 4); }

void VeltaBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = QRectF(rect());
  const double radius = capsule.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::surfaceSecondary, drawsDark(*this)));
  painter.drawRoundedRect(capsule, radius, radius);
  painter.setPen(followTheme(color_, drawsDark(*this), ColorUse::ink));
  painter.drawText(rect().adjusted(8, 2, -8, -2), Qt::AlignCenter, text_);
}

HoverHighlight::HoverHighlight(QWidget* target, double cornerRadius)
    : QObject(target), target_(target), cornerRadius_(cornerRadius) {
  target->setAttribute(Qt::WA_Hover);
  target->installEventFilter(this);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fill_ = value.toDouble();
    if (target_) target_->update();
  });
}

void HoverHighlight::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  animation_.stop();
  applyMotion(animation_, Motion::hover);
  animation_.setStartValue(fill_);
  animation_.setEndValue(hovering ? 1.0 : 0.0);
  animation_.start();
}

bool HoverHighlight::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_) return false;
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter: setHovering(true); break;
    case QEvent::Leave:
    case QEvent::HoverLeave: setHovering(false); break;
    case QEvent::Paint:
      // Runs inside the target's paint event, before the target draws its content on top.
      if (fill_ > 0) {
        QPainter painter(target_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setOpacity(fill_);
        painter.setBrush(veltaColor(ColorToken::surfaceSecondary, drawsDark(*target_)));
        painter.drawRoundedRect(QRectF(target_->rect()), cornerRadius_, cornerRadius_);
      }
      break;
    default: break;
  }
  return false;
}

PressableButton::PressableButton(QString text, QWidget* parent) : QAbstractButton(parent) {
  setText(std::move(text));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::pressed, this, [this] { animateTo(0.97); });
  connect(this, &QAbstractButton::released, this, [this] { animateTo(1.0); });
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    scale_ = value.toDouble();
    update();
  });
}

void PressableButton::showPressed(bool pressed) { animateTo(pressed ? 0.97 : 1.0); }

void PressableButton::animateTo(double scale) {
  animation_.stop();
  applyMotion(animation_, Motion::hover);
  animation_.setStartValue(scale_);
  animation_.setEndValue(scale);
  animation_.start();
}

QSize PressableButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 12};
}

void PressableButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  painter.translate(centre);
  painter.scale(scale_, scale_);
  painter.translate(-centre);
  const bool dark = drawsDark(*this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::accent, dark));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

StatusDot::StatusDot(Status status, QWidget* parent) : QWidget(parent), status_(status) {
  setFixedSize(8, 8);
}

ColorToken StatusDot::colorToken(Status status) {
  switch (status) {
    case Status::verified: return ColorToken::success;
    case Status::unset: return ColorToken::textTertiary;
    case Status::failed: return ColorToken::danger;
  }
  return ColorToken::textTertiary;
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(colorToken(status_), drawsDark(*this)));
  painter.drawEllipse(QRectF(rect()));
}

VeltaHairline::VeltaHairline(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(1);
}

void VeltaHairline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // One device pixel at any scale: half a point cannot be drawn at scale 1.
  painter.fillRect(QRectF(0, 0, width(), 1.0 / devicePixelRatioF()), veltaColor(ColorToken::border, drawsDark(*this)));
}

namespace {

// Runs `widget`'s opacity from `from` to `to`, then `done`; at once when animations jump to their end.
void fade(QWidget& widget, double from, double to, std::function<void()> done) {
  if (animationsJumpToEnd()) {
    widget.setGraphicsEffect(nullptr);
    if (done) done();
    return;
  }
  auto* effect = new QGraphicsOpacityEffect(&widget);
  effect->setOpacity(from);
  widget.setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(effect);
  applyMotion(*animation, Motion::appear);
  animation->setStartValue(from);
  animation->setEndValue(to);
  QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                   [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  QPointer<QWidget> target(&widget);
  QObject::connect(animation, &QVariantAnimation::finished, effect, [target, done = std::move(done)] {
    if (!target) return;
    // Drawn plainly again: an effect would keep rendering the whole overlay offscreen.
    target->setGraphicsEffect(nullptr);
    if (done) done();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void fadeIn(QWidget& widget) {
  widget.show();
  fade(widget, 0, 1, {});
}

namespace {

// A picture of a widget on its way out, fading with the painter's opacity. An opacity effect over
// children that draw through an effect of their own (a shadow) nests painters, which Qt refuses
// with a warning on every frame.
class FadingPicture final : public QWidget {
 public:
  explicit FadingPicture(QWidget& widget) : QWidget(widget.parentWidget()), picture_(widget.grab()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(widget.geometry());
  }
  void setOpacity(double opacity) {
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  double opacity_ = 1;
};

}  // namespace

void fadeOutAndDelete(QWidget& widget) {
  widget.setAttribute(Qt::WA_TransparentForMouseEvents);
  const bool shown = widget.isVisible() && widget.parentWidget();
  if (animationsJumpToEnd() || !shown) {
    widget.hide();
    widget.deleteLater();
    return;
  }
  auto* picture = new FadingPicture(widget);
  picture->setObjectName(widget.objectName() + "Fading");
  picture->show();
  picture->raise();
  widget.hide();
  widget.deleteLater();
  auto* animation = new QVariantAnimation(picture);
  applyMotion(*animation, Motion::appear);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  QObject::connect(animation, &QVariantAnimation::valueChanged, picture,
                   [picture](const QVariant& value) { picture->setOpacity(value.toDouble()); });
  QObject::connect(animation, &QVariantAnimation::finished, picture, [picture] { picture->deleteLater(); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::string_view providerSymbolName(ProviderID provider) {
  switch (provider) {
    case ProviderID::openai: return "sparkle";
    case ProviderID::anthropic: return "asterisk";
    case ProviderID::xai: return "xmark.diamond";
    case ProviderID::mistral: return "wind";
    case ProviderID::gemini: return "diamond.lefthalf.filled";
    case ProviderID::qwen: return "q.circle";
    case ProviderID::deepseek: return "water.waves";
    case ProviderID::kimi: return "moon.stars";
    case ProviderID::perplexity: return "magnifyingglass.circle";
    case ProviderID::together: return "circle.hexagongrid";
    case ProviderID::deepinfra: return "cube.transparent";
    case ProviderID::cerebras: return "bolt.circle";
    case ProviderID::custom: return "wrench.and.screwdriver";
  }
  return "wrench.and.screwdriver";
}

}  // namespace velta
