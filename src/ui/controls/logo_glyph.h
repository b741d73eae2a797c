// The app's logo mark: a V stroke and a chevron at its lower right, drawn from two open
// polylines in a 100 × 100 design square scaled to the shorter side of a rectangle and anchored
// at its top left. Round caps and joins, line width 14 design units; the chevron at 0.55 opacity.
#pragma once

#include <QPainterPath>
#include <QWidget>

namespace velta {

struct LogoPaths {
  QPainterPath letter;
  QPainterPath chevron;
  double lineWidth = 0;
};

LogoPaths logoPaths(const QRectF& rect);

void paintLogo(QPainter& painter, const QRectF& rect, const QColor& tint);

// Keeps `widget` out of what assistive technology reads: it reports no role and is not shown.
void hideFromAccessibility(QWidget& widget);

// Its tint, when a colour token's value, follows the appearance it is drawn in.
class AgentVGlyph : public QWidget {
  Q_OBJECT
 public:
  AgentVGlyph(double size, QColor tint, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
  QColor tint_;
};

}  // namespace velta
