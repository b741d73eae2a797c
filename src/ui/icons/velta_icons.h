// The app's icons: SVGs in the ":/icons" resource keyed by the symbol names the views use, drawn
// in one colour by `tintedIcon`. An unknown name draws the neutral icon, never nothing.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

namespace velta {

QStringList iconNames();  // sorted, without the neutral fallback
bool hasIcon(const QString& name);
QPixmap tintedIcon(const QString& name, const QColor& tint, QSize size, double devicePixelRatio = 1);

// An icon of `name` in `tint` that follows the appearance: a tint that is a colour token's value
// is drawn in that token's value for the application palette's light or dark appearance and the
// current accent at every drawing, so buttons, actions and tabs need no new icon on a change.
QIcon themedIcon(const QString& name, const QColor& tint, QSize size);

}  // namespace velta
