#include "views/task/live_run_rows.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/controls/stack_column.h"
#include "ui/controls/styled_controls.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_rules.h"

namespace velta {

void removeWidget(QWidget* widget) {
  if (!widget) return;
  // A row that leaves while it holds the focus (an answered card's button) hands it to its
  // column: left to Qt, the focus would go to the next row, which its scroll area then scrolls
  // into view, taking a user at the bottom away from it.
  if (QWidget* focus = QApplication::focusWidget(); focus && (focus == widget || widget->isAncestorOf(focus)))
    if (QWidget* parent = widget->parentWidget()) parent->setFocus(Qt::OtherFocusReason);
  if (auto* column = qobject_cast<StackColumn*>(widget->parentWidget())) column->removeRow(widget);
  // Hidden at once: a removed row must not linger on screen until its deferred deletion.
  widget->hide();
  widget->deleteLater();
}

void RowPlace::insert(int index, QWidget* row) const {
  if (column)
    column->insertRow(section, index, row);
  else
    layout->insertWidget(index, row);
}

LiveRunRows::LiveRunRows(UiServices& services, double fontSize, QWidget* content, Places places, QObject* parent)
    : QObject(parent), services_(services), fontSize_(fontSize), content_(content), places_(places) {
  frame_ = new QTimer(this);
  frame_->setSingleShot(true);
  frame_->setInterval(16);
  connect(frame_, &QTimer::timeout, this, [this] { flush(); });
}

void LiveRunRows::setController(RunController* controller) {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  controller_ = controller;
  // Another run's card answers another controller: never kept across the switch.
  removeWidget(approval_);
  approval_ = nullptr;
  approvalID_.clear();
  if (controller) {
    connections_ = {
        connect(controller, &RunController::entriesAppended, this,
                [this](int first, int count) { appendEntries(first, count, true); }),
        connect(controller, &RunController::entryChanged, this,
                [this](int index) {
                  dirty_.insert(index);
                  if (!frame_->isActive()) frame_->start();
                }),
        connect(controller, &RunController::entriesReset, this, [this] { rebuildEntries(); }),
        connect(controller, &RunController::isRunningChanged, this,
                [this] {
                  // Every card leaves or enters its live look.
                  for (int i = 0; i < static_cast<int>(entryOrder_.size()); ++i) dirty_.insert(i);
                  flush();
                }),
        connect(controller, &RunController::pendingApprovalChanged, this, [this] {
          rebuildApproval(true);
          emit changed();
        }),
        connect(controller, &RunController::guardTripChanged, this, [this] {
          rebuildGuardTrip(true);
          emit changed();
        }),
        connect(controller, &RunController::lastErrorChanged, this, [this] {
          rebuildError();
          emit changed();
        }),
    };
  }
  rebuildEntries();
  rebuildApproval(false);
  rebuildGuardTrip(false);
  rebuildError();
  emit changed();
}

StepCardView* LiveRunRows::liveCard(const Uuid& id) const {
  auto found = entryRows_.find(id);
  return found == entryRows_.end() ? nullptr : qobject_cast<StepCardView*>(found->second);
}

std::vector<QWidget*> LiveRunRows::rows() const {
  std::vector<QWidget*> rows = entryOrder_;
  for (QWidget* card : {static_cast<QWidget*>(approval_), static_cast<QWidget*>(guardTrip_),
                        static_cast<QWidget*>(error_)})
    if (card) rows.push_back(card);
  return rows;
}

void LiveRunRows::rebuildEntries() {
  for (QWidget* row : entryOrder_) removeWidget(row);
  entryOrder_.clear();
  entryRows_.clear();
  dirty_.clear();
  frame_->stop();
  appendEntries(0, controller_ ? static_cast<int>(controller_->entries().size()) : 0, false);
}

void LiveRunRows::appendEntries(int first, int count, bool arriving) {
  if (controller_) {
    const auto& entries = controller_->entries();
    for (int i = first; i < first + count && i < static_cast<int>(entries.size()); ++i) {
      const RunEntry& entry = entries[static_cast<size_t>(i)];
      QWidget* row = nullptr;
      if (const LiveStep* step = entry.step())
        row = new StepCardView(services_, *step, fontSize_, controller_->isRunning(), content_);
      else
        row = new CompactionNoticeView(*entry.compaction(), content_);
      places_.entries.insert(-1, row);
      if (arriving && entry.step()) slideFadeIn(*row);
      entryRows_[entry.id()] = row;
      entryOrder_.push_back(row);
    }
  }
  emit changed();
}

void LiveRunRows::flush() {
  frame_->stop();
  if (controller_) {
    const auto& entries = controller_->entries();
    for (int index : dirty_) {
      if (index < 0 || index >= static_cast<int>(entries.size())) continue;
      const RunEntry& entry = entries[static_cast<size_t>(index)];
      if (const LiveStep* step = entry.step())
        if (StepCardView* card = liveCard(entry.id())) card->update(*step, controller_->isRunning());
    }
  }
  dirty_.clear();
  emit changed();
}

void LiveRunRows::rebuildApproval(bool animated) {
  const RunController* controller = controller_;
  const auto* pending = controller && controller->pendingApproval() ? &*controller->pendingApproval() : nullptr;
  // The same request keeps its card, and with it an edit under way.
  if (pending && pending->id == approvalID_) return;
  // An answered card leaves with its transition.
  if (approval_ && animated) slideFadeOut(*approval_);
  removeWidget(approval_);
  approval_ = nullptr;
  approvalID_.clear();
  if (pending) {
    QPointer<RunController> target = controller_;
    approval_ = new ApprovalCardView(*pending, [target](const ApprovalResolution& resolution) {
      if (target) target->resolveApproval(resolution);
    }, content_);
    approvalID_ = pending->id;
    places_.cards.insert(0, approval_);
    if (animated) slideFadeIn(*approval_);
  }
}

void LiveRunRows::rebuildGuardTrip(bool animated) {
  const RunController* controller = controller_;
  removeWidget(guardTrip_);
  guardTrip_ = nullptr;
  if (controller && controller->guardTrip()) {
    QPointer<RunController> target = controller_;
    guardTrip_ = new GuardTripCardView(
        *controller->guardTrip(), [target] { if (target) target->resumeAfterTrip(true); },
        [target] { if (target) target->stopAfterTrip(); }, content_);
    places_.cards.insert(approval_ ? 1 : 0, guardTrip_);
    // Continue and Stop take the card away at once; only its arrival moves.
    if (animated) slideFadeIn(*guardTrip_);
  }
}

void LiveRunRows::rebuildError() {
  const RunController* controller = controller_;
  removeWidget(error_);
  error_ = nullptr;
  if (controller && controller->lastError()) {
    error_ = new RunNoticeView(velta::errorNotice(*controller->lastError()), content_);
    places_.error.insert(0, error_);
  }
}

}  // namespace velta
