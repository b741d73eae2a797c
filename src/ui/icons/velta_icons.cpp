#include "ui/icons/velta_icons.h"

#include <QApplication>
#include <QDir>
#include <QIconEngine>
#include <QStyle>
#include <QStyleOption>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include "ui/design/velta_color.h"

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

class ThemedIconEngine final : public QIconEngine {
 public:
  ThemedIconEngine(QString name, QColor tint, QSize size)
      : name_(std::move(name)), tint_(std::move(tint)), size_(size) {}

  QIconEngine* clone() const override { return new ThemedIconEngine(name_, tint_, size_); }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    return size_.scaled(size, Qt::KeepAspectRatio);
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {size_}; }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    const QSize side = actualSize(size, mode, state);
    const bool dark = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    QPixmap drawn = tintedIcon(name_, followTheme(tint_, dark, ColorUse::ink), side, scale);
    if (mode == QIcon::Normal || mode == QIcon::Active) return drawn;
    QStyleOption option;
    option.palette = QApplication::palette();
    return QApplication::style()->generatedIconPixmap(mode, drawn, &option);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
  }

 private:
  QString name_;
  QColor tint_;
  QSize size_;
};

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

namespace {

QPixmap renderTintedIcon(const QString& name, const QColor& tint, QSize size, double devicePixelRatio) {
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

}  // namespace

QPixmap tintedIcon(const QString& name, const QColor& tint, QSize size, double devicePixelRatio) {
  // Asked for on every paint of every icon (a run repaints its window many times a second):
  // the drawing is read and rendered once per name, colour, size and scale.
  const QString key = QStringLiteral("velta-icon/%1/%2/%3x%4@%5")
                          .arg(name)
                          .arg(tint.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(size.width())
                          .arg(size.height())
                          .arg(devicePixelRatio);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  pixmap = renderTintedIcon(name, tint, size, devicePixelRatio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon themedIcon(const QString& name, const QColor& tint, QSize size) {
  return QIcon(new ThemedIconEngine(name, tint, size));
}

}  // namespace velta
