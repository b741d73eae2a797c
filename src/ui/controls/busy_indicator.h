// An indeterminate progress indicator: an open arc that turns while it is on screen, and holds
// still with VELTA_ANIMATIONS=off so two draws of one state match. Main thread only.
#pragma once

#include <QWidget>

class QTimer;

namespace velta {

class BusyIndicator final : public QWidget {
  Q_OBJECT

 public:
  // An arc `diameter` points across with `margin` around it.
  BusyIndicator(double diameter, double margin, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double diameter_;
  double margin_;
  QTimer* timer_;
  int angle_ = 0;
};

}  // namespace velta
