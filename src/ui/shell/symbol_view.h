// A named icon drawn at a point size in a colour token, tinted at every paint, so it follows a
// change of appearance in place. Main thread only.
#pragma once

#include <QWidget>

#include "ui/design/velta_color.h"

namespace velta {

class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(QString name, double size, ColorToken token, QWidget* parent = nullptr);
  void setName(QString name);
  QString name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  double size_;
  ColorToken token_;
};

}  // namespace velta
