// The plan panel beside a task's conversation: the run's checklist with its progress and, pinned
// at the foot, the step, token and time meters. It shows what the run controller publishes and
// writes back only a renamed item's title, through the controller; it never edits the plan. The
// time meter measures up to the panel's own `now`, which a clock tick moves only while a run is
// going. Holds the controller by QPointer: without one it shows the empty plan and idle meters.
// Main thread only.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

#include "model/run_records.h"
#include "platform/clock.h"

class QLabel;
class QVBoxLayout;

namespace velta {

class ProgressTrack;
class RunController;

// Where the panel's clock ticks come from; each tick carries its time.
class PlanClock : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void ticked(velta::Date time);
};

// Ticks once a second with the system time, from the moment it is made.
class SecondClock final : public PlanClock {
  Q_OBJECT
 public:
  explicit SecondClock(QObject* parent = nullptr);

 private:
  QTimer timer_;
};

// A plan item's status symbol. A change of status cross-fades from the old symbol to the new with
// the appear motion; done and failed also scale as they fade in or out. VELTA_ANIMATIONS=off: at
// once.
class PlanStatusIcon : public QWidget {
  Q_OBJECT
 public:
  explicit PlanStatusIcon(PlanItemStatus status, QWidget* parent = nullptr);
  void setStatus(PlanItemStatus status);
  PlanItemStatus status() const { return status_; }
  const QVariantAnimation& motion() const { return motion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PlanItemStatus status_;
  PlanItemStatus previous_;
  QVariantAnimation motion_;
};

// One checklist row; a double click puts the title into a field, Return hands the field's text,
// untouched, to `onRename`. There is no cancel: the field stays until Return.
class PlanItemRow : public QWidget {
  Q_OBJECT
 public:
  PlanItemRow(const PlanItem& item, std::function<void(const QString&)> onRename, QWidget* parent = nullptr);
  void setItem(const PlanItem& item);
  const PlanItem& item() const { return item_; }
  bool editing() const { return editing_; }
  PlanStatusIcon* statusIcon() const { return icon_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* noteLabel() const { return note_; }
  QLineEdit* editor() const { return editor_; }
  void startEditing();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void refresh();
  PlanItem item_;
  std::function<void(const QString&)> onRename_;
  bool editing_ = false;
  PlanStatusIcon* icon_;
  QLabel* title_;
  QLineEdit* editor_;
  QLabel* note_;
};

class PlanPanelView : public QWidget {
  Q_OBJECT
 public:
  PlanPanelView(RunController* controller, Date now, PlanClock& clock, QWidget* parent = nullptr);

  Date now() const { return now_; }
  // The panel's parts (tests and the screenshot program).
  QLabel* countLabel() const { return count_; }
  QWidget* emptyPlan() const { return empty_; }
  ProgressTrack* progress() const { return progress_; }
  const std::vector<PlanItemRow*>& rows() const { return rows_; }
  struct Meter {
    QLabel* text;
    ProgressTrack* bar;
  };
  const Meter& stepsMeter() const { return steps_; }
  const Meter& tokensMeter() const { return tokens_; }
  const Meter& timeMeter() const { return time_; }

 private:
  void refreshPlan();
  void refreshMeters();
  Meter addMeter(const char* label, QVBoxLayout* column);

  QPointer<RunController> controller_;
  Date now_;
  QLabel* count_;
  QWidget* empty_;
  ProgressTrack* progress_;
  QWidget* checklist_;
  QVBoxLayout* checklistColumn_;
  std::vector<PlanItemRow*> rows_;
  Meter steps_{};
  Meter tokens_{};
  Meter time_{};
};

}  // namespace velta
