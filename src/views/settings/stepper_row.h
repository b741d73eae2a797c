// A labelled row with a value text and two arrow buttons, for a whole number kept in a range by
// steps. It has no editable field and signals only when an arrow is pressed; setValue() shows a
// stored value as it is, off the range or the step included, and signals nothing.
//
// Thread rule: main thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "views/settings/settings_rules.h"

class QLabel;
class QToolButton;

namespace velta {

class StepperRow final : public QWidget {
  Q_OBJECT

 public:
  StepperRow(const QString& title, settings::StepperRange range, std::function<QString(int64_t)> valueText,
             QWidget* parent = nullptr);

  void setValue(int64_t value);
  int64_t value() const { return value_; }
  QString valueText() const;
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 signals:
  void stepped(int64_t newValue);

 private:
  void press(bool upward);

  settings::StepperRange range_;
  std::function<QString(int64_t)> valueText_;
  int64_t value_ = 0;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

}  // namespace velta
