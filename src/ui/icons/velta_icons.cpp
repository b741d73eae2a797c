#include "ui/icons/velta_icons.h"

#include <QDir>
#include <QPainter>
#include <QSvgRenderer>

// The resource lives in a static library, so nothing registers it until asked.
static void registerIconResource() { Q_INIT_RESOURCE(icons); }

namespace velta {
namespace {

void ensureRegistered() {
  static const bool registered = (registerIconResource(), true);
  (void)registered;
}

const QString kNeutral = QStringLiteral("neutral");

QString resourcePath(const QString& name) { return QStringLiteral(":/icons/%1.svg").arg(name); }

}  // namespace

QStringList iconNames() {
  ensureRegistered();
  QStringList names;
  for (const QString& file : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files)) {
    QString name = file.chopped(4);
    if (name != kNeutral) names.push_back(name);
  }
  names.sort();
  return names;
}

bool hasIcon(const QString& name) {
  ensureRegistered();
  return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QPixmap tintedIcon(const QString& name, const QColor& tint, QSize size, double devicePixelRatio) {
  QSvgRenderer renderer(resourcePath(hasIcon(name) ? name : kNeutral));
  QPixmap pixmap(size * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  // The drawing's alpha kept, its colour replaced by the tint.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
  painter.end();
  return pixmap;
}

}  // namespace velta
