// The live rows of a run controller, for the task page's conversation and the quick-task panel
// alike: step cards and compaction notices kept by entry id (so an expanded output survives
// updates), the approval card above the guard-trip card, and the last error. Streamed changes are
// coalesced to one card update per frame; after a run, a warning for each of its records that
// could not be written. The owner gives three places in its column (box layouts or sections of a
// stack column) and follows the content on changed(). Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "state/run_controller.h"
#include "ui/services/ui_services.h"

class QTimer;
class QVBoxLayout;
class QWidget;

namespace velta {

class ApprovalCardView;
class StackColumn;
class GuardTripCardView;
class RunNoticeView;
class StepCardView;

// Takes a row out of its column at once and deletes it later.
void removeWidget(QWidget* widget);

// Where one group of rows goes: a box layout, or a section of a stack column.
struct RowPlace {
  QVBoxLayout* layout = nullptr;
  StackColumn* column = nullptr;
  int section = 0;
  // Puts `row` at `index` among the place's rows (-1: last).
  void insert(int index, QWidget* row) const;
};

class LiveRunRows : public QObject {
  Q_OBJECT
 public:
  struct Places {
    RowPlace entries;  // step cards and compaction notices
    RowPlace cards;    // the approval and guard-trip cards
    RowPlace error;    // the controller's last error
  };
  // Rows are made as children of `content`, the widget that holds the places.
  LiveRunRows(UiServices& services, double fontSize, QWidget* content, Places places, QObject* parent = nullptr);

  // Shows another controller's run (none: no rows).
  void setController(RunController* controller);

  ApprovalCardView* approvalCard() const { return approval_; }
  GuardTripCardView* guardTripCard() const { return guardTrip_; }
  RunNoticeView* errorNotice() const { return error_; }
  // The live step card for an entry id, or nullptr.
  StepCardView* liveCard(const Uuid& id) const;
  // Every row's widget in order: entries, cards, error.
  std::vector<QWidget*> rows() const;
  // Applies coalesced changes now (tests; the frame timer does it otherwise).
  void flush();

 signals:
  // Rows were added, removed or updated.
  void changed();

 private:
  void rebuildEntries();
  // Rows `arriving` during the run come in with the cards' entrance.
  void appendEntries(int first, int count, bool arriving);
  // Each signal remakes only its own rows; `animated`: the cards come and go with their transition.
  void rebuildApproval(bool animated);
  void rebuildGuardTrip(bool animated);
  void rebuildError();

  UiServices& services_;
  double fontSize_;
  QWidget* content_;
  Places places_;
  QPointer<RunController> controller_;
  std::vector<QMetaObject::Connection> connections_;
  QTimer* frame_;
  std::map<Uuid, QWidget*> entryRows_;
  std::vector<QWidget*> entryOrder_;
  std::set<int> dirty_;
  ApprovalCardView* approval_ = nullptr;
  GuardTripCardView* guardTrip_ = nullptr;
  RunNoticeView* error_ = nullptr;
  std::string approvalID_;
};

}  // namespace velta
