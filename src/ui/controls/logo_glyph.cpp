#include "ui/controls/logo_glyph.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/controls/styled_controls.h"

namespace velta {

namespace {

// Present to assistive technology only as something to pass over: no role, not shown.
class HiddenAccessible final : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

QAccessibleInterface* hiddenAccessible(const QString&, QObject* object) {
  if (object && object->isWidgetType() && object->property("veltaHiddenFromAccessibility").toBool())
    return new HiddenAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

void hideFromAccessibility(QWidget& widget) {
  static const bool installed = (QAccessible::installFactory(hiddenAccessible), true);
  (void)installed;
  widget.setProperty("veltaHiddenFromAccessibility", true);
}

LogoPaths logoPaths(const QRectF& rect) {
  const double s = std::min(rect.width(), rect.height()) / 100;
  auto at = [&](double x, double y) { return QPointF(rect.left() + x * s, rect.top() + y * s); };
  LogoPaths paths;
  // The V sits left of centre, narrow enough that more than a pixel's diagonal of clear space
  // lies between its ink and the chevron's down to 22 points, antialiasing included.
  paths.letter.moveTo(at(18, 22));
  paths.letter.lineTo(at(41, 78));
  paths.letter.lineTo(at(64, 22));
  paths.chevron.moveTo(at(70, 64));
  paths.chevron.lineTo(at(84, 78));
  paths.chevron.lineTo(at(70, 92));
  paths.lineWidth = 14 * s;
  return paths;
}

void paintLogo(QPainter& painter, const QRectF& rect, const QColor& tint) {
  const LogoPaths paths = logoPaths(rect);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(tint, paths.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen);
  painter.drawPath(paths.letter);
  painter.setOpacity(0.55);
  painter.drawPath(paths.chevron);
  painter.restore();
}

AgentVGlyph::AgentVGlyph(double size, QColor tint, QWidget* parent)
    : QWidget(parent), size_(size), tint_(std::move(tint)) {
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  // A mark, not content: nothing for assistive technology to read.
  hideFromAccessibility(*this);
  setFocusPolicy(Qt::NoFocus);
}

QSize AgentVGlyph::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void AgentVGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF square((width() - size_) / 2, (height() - size_) / 2, size_, size_);
  paintLogo(painter, square, followTheme(tint_, drawsDark(*this), ColorUse::ink));
}

}  // namespace velta
