#include "ui/controls/busy_indicator.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"

namespace velta {

BusyIndicator::BusyIndicator(double diameter, double margin, QWidget* parent)
    : QWidget(parent), diameter_(diameter), margin_(margin), timer_(new QTimer(this)) {
  setFixedSize(sizeHint());
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize BusyIndicator::sizeHint() const {
  const int side = static_cast<int>(std::lround(diameter_ + 2 * margin_));
  return {side, side};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(veltaColor(ColorToken::textSecondary, drawsDark(*this)), 1.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(QRectF(margin_, margin_, diameter_, diameter_), -angle_ * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!animationsJumpToEnd()) timer_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_->stop();
  QWidget::hideEvent(event);
}

}  // namespace velta
