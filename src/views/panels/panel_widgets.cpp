#include "views/panels/panel_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/task/run_cards.h"

namespace velta {

ProgressTrack::ProgressTrack(int height, QWidget* parent) : QWidget(parent) {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  applyMotion(animation_, Motion::appear);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toDouble();
    update();
  });
}

void ProgressTrack::setProgress(double fraction, ColorToken tint, bool animated) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  tint_ = tint;
  if (fraction == target_) {
    update();
    return;
  }
  target_ = fraction;
  animation_.stop();
  if (!animated) {
    shown_ = fraction;
    update();
    return;
  }
  animation_.setStartValue(shown_);
  animation_.setEndValue(fraction);
  animation_.start();
}

void ProgressTrack::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  const QRectF track(0, 0, width(), height());
  const double radius = height() / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::surfaceSecondary, dark).darker(dark ? 70 : 108));
  painter.drawRoundedRect(track, radius, radius);
  if (shown_ <= 0) return;
  painter.setBrush(veltaColor(tint_, dark));
  painter.drawRoundedRect(QRectF(0, 0, std::max(track.width() * shown_, double(height())), height()), radius, radius);
}


QLabel* textLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  tintText(*label, themeColor(color));
  return label;
}

void drawSymbol(QPainter& painter, const QString& name, ColorToken token, bool dark, const QRectF& box, double ratio) {
  const QSize size(qRound(box.width()), qRound(box.height()));
  painter.drawPixmap(box.topLeft(), tintedIcon(name, veltaColor(token, dark), size, ratio));
}

}  // namespace velta
