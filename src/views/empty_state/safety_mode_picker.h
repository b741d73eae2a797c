// The small segmented control choosing a safety mode: Manual, Guarded, Autonomous. A click only
// reports the mode; the checked segment and the tooltip follow setMode, as the host passes the
// stored mode back. Shared by the empty state and the task page.
//
// Thread rule: main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "model/safety_mode.h"

class QButtonGroup;

namespace velta {

class SafetyModePicker : public QWidget {
  Q_OBJECT

 public:
  SafetyModePicker(SafetyMode mode, std::function<void(SafetyMode)> onSelect, QWidget* parent = nullptr);

  SafetyMode mode() const { return mode_; }
  void setMode(SafetyMode mode);
  QAbstractButton* segment(SafetyMode mode) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  SafetyMode mode_;
  std::function<void(SafetyMode)> onSelect_;
  QButtonGroup* group_;
};

}  // namespace velta
