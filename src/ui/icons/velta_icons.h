// The app's icons: SVGs in the ":/icons" resource keyed by the symbol names the views use, drawn
// in one colour by `tintedIcon`. An unknown name draws the neutral icon, never nothing.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QStringList>

namespace velta {

QStringList iconNames();  // sorted, without the neutral fallback
bool hasIcon(const QString& name);
QPixmap tintedIcon(const QString& name, const QColor& tint, QSize size, double devicePixelRatio = 1);

}  // namespace velta
