// The small building blocks shared by the app's views: a capsule badge, a hover highlight for any
// row or tile, a button whose content shrinks while pressed, a key-status dot, and each provider's
// symbol name. They draw with the colour tokens of the appearance their palette shows.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <string_view>

#include "model/provider_id.h"
#include "ui/controls/literal_text.h"
#include "ui/design/velta_color.h"
#include "ui/design/velta_style.h"

namespace velta {

// Whether `widget` is drawn in dark appearance: its palette's window colour is dark.
bool drawsDark(const QWidget& widget);

// Gives a widget's text `color`: labels draw it in the window-text role, editors in the text role.
void tintText(QWidget& widget, const QColor& color);

// A tooltip that shows `text` literally: Qt takes any tooltip that looks like HTML for rich text,
// so outside text is escaped and wrapped rather than handed over as it is.
QString plainToolTip(const QString& text);

class VeltaBadge : public QWidget {
  Q_OBJECT
 public:
  VeltaBadge(QString text, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The text's own size, which the capsule exceeds by 16 × 4.
  QSize textSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor color_;
};

// Fills a rounded rectangle behind the widget it is installed on while the pointer is over it,
// fading in and out with the hover motion.
class HoverHighlight : public QObject {
  Q_OBJECT
 public:
  HoverHighlight(QWidget* target, double cornerRadius);
  bool hovering() const { return hovering_; }
  double fill() const { return fill_; }  // 0 clear … 1 full
  void setHovering(bool hovering);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> target_;
  double cornerRadius_;
  bool hovering_ = false;
  double fill_ = 0;
  QVariantAnimation animation_;
};

// A button whose content is drawn at 0.97 of its size about its centre while pressed.
class PressableButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PressableButton(QString text, QWidget* parent = nullptr);
  double contentScale() const { return scale_; }
  QSize sizeHint() const override;
  // Holds the pressed look without a pointer, for galleries.
  void showPressed(bool pressed);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void animateTo(double scale);
  double scale_ = 1;
  QVariantAnimation animation_;
};

class StatusDot : public QWidget {
  Q_OBJECT
 public:
  enum class Status { verified, unset, failed };
  explicit StatusDot(Status status, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {8, 8}; }
  Status status() const { return status_; }
  static ColorToken colorToken(Status status);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Status status_;
};

// The 1-device-pixel separator in the border colour; takes the width it is offered.
class VeltaHairline : public QWidget {
  Q_OBJECT
 public:
  explicit VeltaHairline(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Runs `widget`'s opacity from `from` to `to` with `motion`, then calls `done`. At once (and null
// returned) with animations off or inside a widget drawn through an effect.
QVariantAnimation* fadeWidget(QWidget& widget, Motion motion, double from, double to,
                              std::function<void()> done = {});
// Shows `widget` fading in from transparent with the appear motion.
void fadeIn(QWidget& widget);
// Hides `widget` and deletes it later; a picture of it in its place fades out with the appear
// motion, taking no input.
void fadeOutAndDelete(QWidget& widget);

// The cards' entrance: `widget` fades in while it moves up 8 points into place. Returns the
// running animation, or null where nothing moves: with animations off, and inside a widget drawn
// through an effect of its own (Qt draws no effect inside another).
QVariantAnimation* slideFadeIn(QWidget& widget);
// The cards' exit, called just before `widget` is taken away: a picture of it fades out while
// moving 8 points down, over its place, which is free at once. Returns the running animation or
// null, as above; the picture deletes itself at the end.
QVariantAnimation* slideFadeOut(QWidget& widget);

std::string_view providerSymbolName(ProviderID provider);

}  // namespace velta
