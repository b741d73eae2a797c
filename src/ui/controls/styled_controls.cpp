#include "ui/controls/styled_controls.h"

#include <QEvent>
#include <QGraphicsEffect>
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

bool drawnInsideEffect(const QWidget& widget) {
  for (const QWidget* w = widget.parentWidget(); w; w = w->parentWidget())
    if (w->graphicsEffect()) return true;
  return false;
}

}  // namespace

QVariantAnimation* fadeWidget(QWidget& widget, Motion motion, double from, double to, std::function<void()> done) {
  // Qt draws no effect inside another's drawing: such a widget changes at once.
  if (animationsJumpToEnd() || drawnInsideEffect(widget)) {
    widget.setGraphicsEffect(nullptr);
    if (done) done();
    return nullptr;
  }
  auto* effect = new QGraphicsOpacityEffect(&widget);
  effect->setOpacity(from);
  widget.setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(&widget);
  animation->setObjectName("fade");
  applyMotion(*animation, motion);
  animation->setStartValue(from);
  animation->setEndValue(to);
  QPointer<QGraphicsOpacityEffect> owned(effect);
  QObject::connect(animation, &QVariantAnimation::valueChanged, &widget, [owned](const QVariant& value) {
    if (owned) owned->setOpacity(value.toDouble());
  });
  QPointer<QWidget> target(&widget);
  QObject::connect(animation, &QVariantAnimation::finished, &widget, [target, owned, done = std::move(done)] {
    // Drawn plainly again: an effect would keep rendering the widget offscreen.
    if (target && owned && target->graphicsEffect() == owned) target->setGraphicsEffect(nullptr);
    if (done) done();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

void fadeIn(QWidget& widget) {
  widget.show();
  fadeWidget(widget, Motion::appear, 0, 1);
}

namespace {

constexpr double kSlideOffset = 8;

bool drawnThroughEffect(const QWidget& widget) { return widget.graphicsEffect() || drawnInsideEffect(widget); }

// Draws its widget at `progress` opacity, (1 − progress) × 8 points below its place.
class SlideFadeEffect : public QGraphicsEffect {
 public:
  using QGraphicsEffect::QGraphicsEffect;
  void setProgress(double progress) {
    progress_ = progress;
    update();
  }

 protected:
  QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, 0, 0, kSlideOffset); }
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(progress_);
    painter->drawPixmap(QPointF(offset) + QPointF(0, (1 - progress_) * kSlideOffset * pixmap.devicePixelRatio()),
                        pixmap);
    painter->restore();
  }

 private:
  double progress_ = 0;
};

// A picture of a widget on its way out, fading while it moves `drop` points down. A picture, not an
// opacity effect: an effect over children that draw through an effect of their own (a shadow)
// nests painters, which Qt refuses with a warning on every frame.
class LeavingPicture final : public QWidget {
 public:
  LeavingPicture(QWidget& source, double drop)
      : QWidget(source.parentWidget()), picture_(source.grab()), drop_(drop) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(source.geometry().adjusted(0, 0, 0, static_cast<int>(drop)));
  }
  void setProgress(double progress) {
    progress_ = progress;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(1 - progress_);
    painter.drawPixmap(QPointF(0, progress_ * drop_), picture_);
  }

 private:
  QPixmap picture_;
  double drop_;
  double progress_ = 0;
};

// Shows the leaving picture of `widget` in its place and runs it out; the picture goes with its
// animation's end.
QVariantAnimation* leave(QWidget& widget, double drop, const QString& name) {
  auto* picture = new LeavingPicture(widget, drop);
  picture->setObjectName(name);
  picture->show();
  picture->raise();
  auto* animation = new QVariantAnimation(picture);
  QObject::connect(animation, &QVariantAnimation::valueChanged, picture,
                   [picture](const QVariant& value) { picture->setProgress(value.toDouble()); });
  QObject::connect(animation, &QVariantAnimation::finished, picture, [picture] {
    picture->hide();
    picture->deleteLater();
  });
  applyMotion(*animation, Motion::appear);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->start();
  return animation;
}

}  // namespace

QVariantAnimation* slideFadeIn(QWidget& widget) {
  if (animationsJumpToEnd() || drawnThroughEffect(widget)) return nullptr;
  auto* effect = new SlideFadeEffect(&widget);
  widget.setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(&widget);
  animation->setObjectName("cardTransition");
  QPointer<QWidget> target(&widget);
  QPointer<SlideFadeEffect> owned(effect);
  QObject::connect(animation, &QVariantAnimation::valueChanged, &widget, [owned](const QVariant& value) {
    if (owned) owned->setProgress(value.toDouble());
  });
  QObject::connect(animation, &QVariantAnimation::finished, &widget, [target, owned] {
    // Drawn plainly again: an effect keeps rendering the card offscreen.
    if (target && owned && target->graphicsEffect() == owned) target->setGraphicsEffect(nullptr);
  });
  applyMotion(*animation, Motion::appear);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

QVariantAnimation* slideFadeOut(QWidget& widget) {
  if (animationsJumpToEnd() || !widget.parentWidget() || !widget.isVisible() || drawnThroughEffect(widget)) {
    return nullptr;
  }
  QVariantAnimation* animation = leave(widget, kSlideOffset, "leavingPicture");
  animation->setObjectName("cardTransition");
  return animation;
}

void fadeOutAndDelete(QWidget& widget) {
  widget.setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!animationsJumpToEnd() && widget.isVisible() && widget.parentWidget()) {
    leave(widget, 0, widget.objectName() + "Fading");
  }
  widget.hide();
  widget.deleteLater();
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
