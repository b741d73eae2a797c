#include "ui/shell/symbol_view.h"

#include <QPainter>
#include <cmath>

#include "ui/controls/styled_controls.h"
#include "ui/icons/velta_icons.h"

namespace velta {

SymbolView::SymbolView(QString name, double size, ColorToken token, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), token_(token) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

void SymbolView::setName(QString name) {
  name_ = std::move(name);
  update();
}

QSize SymbolView::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_ * 1.25));
  return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double ratio = devicePixelRatioF();
  QPixmap icon = tintedIcon(name_, veltaColor(token_, drawsDark(*this)), size(), ratio);
  painter.drawPixmap(rect(), icon);
}

}  // namespace velta
