// The task's scrolling conversation: the stored history (the user's prompts, every finished
// run's step cards and outcome) and below it the live run of the task's controller (step cards,
// compaction notices, the approval and guard-trip cards, the last error). Rows are kept by
// message, step and entry id, so open sections and expanded outputs survive updates. Streamed
// changes are coalesced to one card update per frame; while the user is at the bottom the view
// follows new content after that layout, otherwise it offers "Jump to latest" during a run.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <set>
#include <vector>

#include "app/services/ui_services.h"
#include "platform/uuid.h"
#include "state/run_controller.h"
#include "state/task_store.h"

class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace velta {

class ApprovalCardView;
class GuardTripCardView;
class RunNoticeView;
class StepCardView;

class ConversationView : public QWidget {
  Q_OBJECT
 public:
  ConversationView(UiServices& services, TaskStore& store, RunController& controller, double fontSize,
                   QWidget* parent = nullptr);

  bool pinned() const { return pinned_; }
  QPushButton* jumpPill() const { return pill_; }
  QScrollArea* scrollArea() const { return scroll_; }
  ApprovalCardView* approvalCard() const { return approval_; }
  GuardTripCardView* guardTripCard() const { return guardTrip_; }
  RunNoticeView* errorNotice() const { return error_; }
  // The live step card for an entry id, or nullptr.
  StepCardView* liveCard(const Uuid& id) const;
  // Every row's widget in order (tests look for bubbles and notices).
  std::vector<QWidget*> rows() const;
  // Applies coalesced changes now (tests; the frame timer does it otherwise).
  void flush();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildHistory();
  void rebuildLive();
  void appendEntries(int first, int count);
  void rebuildCards();
  void contentChanged();
  void updatePinned();
  void placePill();

  UiServices& services_;
  QPointer<TaskStore> store_;
  QPointer<RunController> controller_;
  double fontSize_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* history_;
  QVBoxLayout* live_;
  QVBoxLayout* cards_;
  QWidget* marker_;
  QPushButton* pill_;
  QTimer* frame_;
  std::vector<Uuid> historyIDs_;
  std::vector<QWidget*> historyRows_;
  std::map<Uuid, QWidget*> liveRows_;
  std::vector<QWidget*> liveOrder_;
  std::set<int> dirty_;
  ApprovalCardView* approval_ = nullptr;
  GuardTripCardView* guardTrip_ = nullptr;
  RunNoticeView* error_ = nullptr;
  std::string approvalID_;
  bool pinned_ = true;
  uint64_t fingerprint_ = 0;
};

}  // namespace velta
