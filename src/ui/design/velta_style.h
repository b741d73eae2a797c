// Fonts, shadow and motion of the app. A size in points is one device-independent pixel: 13
// points is 13 px at scale 1, and fractional sizes are kept.
#pragma once

#include <QEasingCurve>
#include <QFont>

#include <optional>

class QGraphicsDropShadowEffect;
class QObject;
class QVariantAnimation;

namespace velta {

enum class FontFamily { system, fixedPitch };

QFont veltaFont(FontFamily family, double points, QFont::Weight weight = QFont::Normal);

namespace VeltaFont {
QFont title();    // system 20, semibold
QFont caption();  // system 11, regular
}  // namespace VeltaFont

namespace VeltaShadow {
inline constexpr double kOpacity = 0.06;
inline constexpr double kBlurRadius = 12;
inline constexpr double kOffsetX = 0;
inline constexpr double kOffsetY = 2;
QGraphicsDropShadowEffect* soft(QObject* parent = nullptr);
}  // namespace VeltaShadow

enum class Motion { hover, appear, picker, pulse };

struct MotionSpec {
  int durationMs = 0;
  QEasingCurve curve;
  bool loops = false;  // pulse: one loop goes there and back, 1.2 s each way, forever
};

MotionSpec motionSpec(Motion motion);

// VELTA_ANIMATIONS=off makes every animation jump to its end (tests, screenshots). Read once;
// the tests of the motion itself turn the animations on again for their own scope.
bool animationsJumpToEnd();
// Overrides the variable for the rest of the process; none goes back to it. For tests of a motion
// while it runs.
void setAnimationsJumpToEnd(std::optional<bool> jump);

// Restarts `animation` for `motion` from `from` to `to`; with animations off it lands on `to` and
// finishes at once.
void runMotion(QVariantAnimation& animation, Motion motion, double from, double to);

// Sets duration, curve and looping of `animation` for `motion`; with animations off the duration
// is 0, so starting it lands on its end value at once (a pulse stays at its end value).
void applyMotion(QVariantAnimation& animation, Motion motion);

}  // namespace velta
