#include "ui/design/velta_style.h"

#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>

#include <cmath>

#include "state/code_font.h"

namespace velta {
namespace {

// A damped spring of response 0.5 s and damping fraction 0.85, run over its settling time.
constexpr double kSpringResponse = 0.5;
constexpr double kSpringDamping = 0.85;
constexpr int kSpringDurationMs = 600;

// Ease in and out to the end value in the first half, back in the second.
qreal pulseCurve(qreal progress) {
  static const QEasingCurve half(QEasingCurve::InOutQuad);
  return progress <= 0.5 ? half.valueForProgress(progress * 2) : half.valueForProgress(2 - progress * 2);
}

qreal springCurve(qreal progress) {
  const double omega = 2 * M_PI / kSpringResponse;
  const double damped = omega * std::sqrt(1 - kSpringDamping * kSpringDamping);
  const double t = progress * kSpringDurationMs / 1000.0;
  if (progress >= 1) return 1;
  const double decay = std::exp(-kSpringDamping * omega * t);
  return 1 - decay * (std::cos(damped * t) + kSpringDamping * omega / damped * std::sin(damped * t));
}

double logicalDpi() {
  if (auto* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
  return 96;
}

}  // namespace

QFont veltaFont(FontFamily family, double points, QFont::Weight weight) {
  QFont font = family == FontFamily::system ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : codeFont();
  // Point sizes keep fractions where pixel sizes do not; converting at the screen's logical dpi
  // makes one document point one device-independent pixel.
  font.setPointSizeF(points * 72.0 / logicalDpi());
  font.setWeight(weight);
  return font;
}

namespace VeltaFont {
QFont title() { return veltaFont(FontFamily::system, 20, QFont::DemiBold); }
QFont caption() { return veltaFont(FontFamily::system, 11); }
}  // namespace VeltaFont

namespace VeltaShadow {
QGraphicsDropShadowEffect* soft(QObject* parent) {
  auto* effect = new QGraphicsDropShadowEffect(parent);
  effect->setColor(QColor::fromRgbF(0, 0, 0, float(kOpacity)));
  effect->setBlurRadius(kBlurRadius);
  effect->setOffset(kOffsetX, kOffsetY);
  return effect;
}
}  // namespace VeltaShadow

MotionSpec motionSpec(Motion motion) {
  switch (motion) {
    case Motion::hover: return {80, QEasingCurve(QEasingCurve::InOutQuad), false};
    case Motion::appear: return {150, QEasingCurve(QEasingCurve::OutQuad), false};
    case Motion::picker: {
      QEasingCurve spring;
      spring.setCustomType(springCurve);
      return {kSpringDurationMs, spring, false};
    }
    case Motion::pulse: {
      QEasingCurve thereAndBack;
      thereAndBack.setCustomType(pulseCurve);
      return {2 * 1200, thereAndBack, true};
    }
  }
  return {};
}

namespace {

std::optional<bool>& animationsOverride() {
  static std::optional<bool> jump;
  return jump;
}

}  // namespace

bool animationsJumpToEnd() {
  static const bool off = qgetenv("VELTA_ANIMATIONS") == "off";
  return animationsOverride().value_or(off);
}

void setAnimationsJumpToEnd(std::optional<bool> jump) { animationsOverride() = jump; }

void applyMotion(QVariantAnimation& animation, Motion motion) {
  const MotionSpec spec = motionSpec(motion);
  if (animationsJumpToEnd()) {
    animation.setEasingCurve(QEasingCurve::Linear);
    animation.setDuration(0);
    animation.setLoopCount(1);
    return;
  }
  animation.setEasingCurve(spec.curve);
  animation.setDuration(spec.durationMs);
  animation.setLoopCount(spec.loops ? -1 : 1);
}

void runMotion(QVariantAnimation& animation, Motion motion, double from, double to) {
  animation.stop();
  applyMotion(animation, motion);
  animation.setStartValue(from);
  animation.setEndValue(to);
  animation.start();
}

}  // namespace velta
