// The task's scrolling conversation: the stored history (the user's prompts, every finished
// run's step cards, or for a run whose steps moved out of the task file the line that says where
// they are and shows them on request, and its outcome) and below it the live run of the task's controller (step cards,
// compaction notices, the approval and guard-trip cards, the last error). Rows are kept by
// message, step and entry id, so open sections and expanded outputs survive updates; the live
// rows come from LiveRunRows, as in the quick-task panel. Pinned means the user has not scrolled
// away: while pinned, every change of height (a new or growing row, the run turning into the
// stored run, late text layout, the drawer, the window, the font or theme) keeps the bottom in
// view. Only the user's own scroll that leaves the bottom by more than 60 points un-pins; the pill
// and reaching the bottom again re-pin. Unpinned, nothing scrolls by itself, and during a run the
// view offers "Jump to latest". The user's own click that opens more of a row (an output, a
// result, a section, the next part of an answer) is not new content: while it opens nothing
// follows, and then pinned is read again from where the end has gone.
// The column places its rows itself, so a new or growing row costs its own layout, not the
// whole conversation's. A history drawn anew (the page opened on a long task) is made from its
// end: the rows that show first, the earlier ones in short slices of the event loop, each put
// above the others without moving what the reader sees.
// Main thread only.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <deque>
#include <vector>

#include "platform/uuid.h"
#include "state/run_controller.h"
#include "state/task_store.h"
#include "ui/services/ui_services.h"
#include "views/task/live_run_rows.h"

class QPushButton;
class QVariantAnimation;
class QScrollArea;

namespace velta {

class StackColumn;

class ConversationView : public QWidget {
  Q_OBJECT
 public:
  ConversationView(UiServices& services, TaskStore& store, RunController& controller, double fontSize,
                   QWidget* parent = nullptr);

  bool pinned() const { return pinned_; }
  // Brings the view to its end and follows from there (a prompt was sent).
  void followToEnd();
  // "Jump to latest": pinned at once, then scrolled to the end with the appear motion.
  void jumpToLatest();
  const QVariantAnimation* jumpMotion() const { return jump_; }
  QPushButton* jumpPill() const { return pill_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The column's last row, 1 point high: where the conversation ends.
  QWidget* bottomMarker() const { return marker_; }
  ApprovalCardView* approvalCard() const { return live_->approvalCard(); }
  GuardTripCardView* guardTripCard() const { return live_->guardTripCard(); }
  RunNoticeView* errorNotice() const { return live_->errorNotice(); }
  // Shown while the task's latest change is not on disk.
  RunNoticeView* unsavedNotice() const { return unsaved_; }
  // The live step card for an entry id, or nullptr.
  StepCardView* liveCard(const Uuid& id) const { return live_->liveCard(id); }
  // Every row's widget in order (tests look for bubbles and notices).
  std::vector<QWidget*> rows() const;
  // Applies coalesced changes now (tests; the frame timer does it otherwise).
  void flush() { live_->flush(); }
  // History rows not made yet: a long history is drawn from its end, the rest in slices.
  size_t historyPending() const { return pending_.size(); }
  // Makes every history row now (tests).
  void finishHistory();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshProviders();
  void fitColumn();
  void rebuildHistory();
  // One row of the history: a message's prompt bubble, one of its step cards, or its outcome.
  struct HistoryRow {
    enum class Kind { prompt, step, movedSteps, outcome, notKept } kind;
    size_t message;
    size_t step = 0;  // the step, or the line of what was not kept
  };
  QWidget* makeRow(const AgentTask& task, const HistoryRow& row);
  // Makes pending rows from the last one back, until the slice's time is used; the next slice
  // follows on a later turn of the event loop.
  void makePendingRows();
  void rebuildUnsaved();
  void contentChanged();
  // Pinned is read again from the bottom marker's place: after a scroll that is not the view's own.
  void updatePinned();
  // The view's own move to the bottom, which says nothing about where the user wants to be.
  void toBottom();
  void placePill();
  // Holds still until `motion` stops (or, without one, until the opened row is laid out).
  void holdFor(const QVariantAnimation* motion);
  void releaseHold();

  UiServices& services_;
  QPointer<TaskStore> store_;
  QPointer<RunController> controller_;
  double fontSize_;
  QScrollArea* scroll_;
  StackColumn* column_;
  int history_;
  QWidget* marker_;
  QPushButton* pill_;
  LiveRunRows* live_;
  int unsavedSection_;
  RunNoticeView* unsaved_ = nullptr;
  std::string unsavedReason_;
  std::vector<Uuid> historyIDs_;
  std::deque<QWidget*> historyRows_;
  // The history's rows not made yet, in order, all above the made ones; each is made from the
  // stored message when its turn comes.
  std::deque<HistoryRow> pending_;
  bool sliceQueued_ = false;
  // The topmost made row and its place: rows put above it move it down by their height, and an
  // un-pinned reader is moved with it.
  QPointer<QWidget> anchor_;
  int anchorY_ = 0;
  bool pinned_ = true;
  bool ownMove_ = false;
  // The user's last move left the view short of its very end (still pinned within the margin).
  bool userAway_ = false;
  int jumpFrom_ = 0;
  QVariantAnimation* jump_;
  // "Jump to latest" is scrolling: the view's own moves are not the user's.
  bool jumping() const { return jump_->state() == QAbstractAnimation::Running; }
  bool settling_ = false;  // a settling pass is queued
  int holds_ = 0;          // openings by the user's click still settling
  uint64_t fingerprint_ = 0;
};

}  // namespace velta
