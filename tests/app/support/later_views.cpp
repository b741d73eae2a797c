#include "app/support/later_views.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"

namespace velta {

PlaceholderPane::PlaceholderPane(QString name, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
  setObjectName(name_);
}

void PlaceholderPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(veltaColor(ColorToken::textTertiary, drawsDark(*this)));
  painter.setFont(veltaFont(FontFamily::system, 13));
  painter.drawText(rect(), Qt::AlignCenter, name_);
}

SettingsPlaceholderView::SettingsPlaceholderView(AppEnvironment&, QWidget* parent)
    : PlaceholderPane("SettingsView", parent) {
  setMinimumSize(560, 420);
}

}  // namespace velta
