// Small pieces the panels share: a thin rounded progress track in a token colour, label helpers
// for plain text in token colours, and a symbol painted in a token colour. Main thread only.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include "ui/design/velta_color.h"

class QLabel;
class QPainter;

namespace velta {

class ProgressTrack : public QWidget {
  Q_OBJECT
 public:
  ProgressTrack(int height, QWidget* parent = nullptr);
  // Moves to `fraction` (0 … 1) in `tint`; animated with the appear motion when asked.
  void setProgress(double fraction, ColorToken tint, bool animated = false);
  double fraction() const { return target_; }
  ColorToken tint() const { return tint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double shown_ = 0;
  double target_ = 0;
  ColorToken tint_ = ColorToken::accent;
  QVariantAnimation animation_;
};

// A plain-text label that takes no mouse interaction of its own.
QLabel* textLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent);

// The named symbol filling `box`, tinted with `token` in the light or dark palette.
void drawSymbol(QPainter& painter, const QString& name, ColorToken token, bool dark, const QRectF& box, double ratio);

}  // namespace velta
