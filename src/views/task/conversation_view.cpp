#include "views/task/conversation_view.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include <algorithm>
#include <chrono>
#include <memory>

#include "state/task_file_writer.h"
#include "ui/controls/opened_by_user.h"
#include "ui/controls/stack_column.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/task/moved_steps_view.h"
#include "views/task/run_cards.h"
#include "views/task/step_card_view.h"
#include "views/task/task_rules.h"

namespace velta {

namespace {

// The time one slice of a history drawn anew may take to make rows; placing them adds about as much.
constexpr std::chrono::milliseconds kSliceBudget(12);
// A history this short is made at once, whatever the machine's speed.
constexpr size_t kRowsAtOnce = 12;

}  // namespace

ConversationView::ConversationView(UiServices& services, TaskStore& store, RunController& controller,
                                   double fontSize, QWidget* parent)
    : QWidget(parent), services_(services), store_(&store), controller_(&controller), fontSize_(fontSize) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_ = new StackColumn();
  column_->setAutoFillBackground(false);
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(16);
  history_ = column_->addSection();
  const int entries = column_->addSection();
  const int cards = column_->addSection();
  const int error = column_->addSection();
  unsavedSection_ = column_->addSection();
  marker_ = new QWidget(column_);
  marker_->setFixedHeight(1);
  column_->addRow(column_->addSection(), marker_);
  scroll_->setWidget(column_);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  pill_ = new QPushButton("Jump to latest", this);
  pill_->setFont(VeltaFont::caption());
  pill_->setIconSize(QSize(10, 10));
  pill_->setIcon(themedIcon("arrow.down", themeColor(ColorToken::textPrimary), QSize(10, 10)));
  pill_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                      "border-radius: 12px; padding: 5px 12px; }")
                           .arg(themeColor(ColorToken::surface).name(), themeColor(ColorToken::textPrimary).name(),
                                themeColor(ColorToken::border).name()));
  pill_->hide();
  // An overlay: clicking it leaves the focus where it was, and hiding it moves no focus into the column.
  pill_->setFocusPolicy(Qt::NoFocus);
  connect(pill_, &QPushButton::clicked, this, [this] { jumpToLatest(); });
  // The jump runs from where the view was to the bottom of the moment, which may still grow.
  jump_ = new QVariantAnimation(this);
  connect(jump_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(jumpFrom_ + static_cast<int>(std::lround((bar->maximum() - jumpFrom_) * value.toDouble())));
  });
  connect(jump_, &QVariantAnimation::finished, this, [this] {
    toBottom();
    pinned_ = true;
    placePill();
  });

  live_ = new LiveRunRows(services_, fontSize_, column_,
                          {{nullptr, column_, entries}, {nullptr, column_, cards}, {nullptr, column_, error}}, this);
  connect(live_, &LiveRunRows::changed, this, [this] { contentChanged(); });

  // A move that is not the view's own is the user's (wheel, drag, keys, a click in the bar, or a
  // bound clamped as the content shrank, which lands at the bottom): only it can un-pin.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (ownMove_ || jumping()) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    userAway_ = bar->value() < bar->maximum();
    updatePinned();
  });
  // Content growing below a user who was at the bottom is not the user leaving it: pinned, every
  // change of height keeps the bottom in view, whatever row it came from.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    const int anchorY = anchor_ ? column_->rowTop(anchor_) : 0;
    const int moved = anchor_ ? anchorY - anchorY_ : 0;
    anchorY_ = anchorY;
    if (jumping()) return;
    // Earlier rows coming in above are no new content: a reader who moved from the very end
    // (one wheel notch, still within the pinned margin) stays with the rows they read.
    const bool readerMoved = anchor_ && userAway_;
    if (pinned_ && holds_ == 0 && !readerMoved) {
      toBottom();
      return;
    }
    // Earlier rows came in above: the reader keeps seeing the same rows.
    if (moved != 0) {
      QScrollBar* bar = scroll_->verticalScrollBar();
      ownMove_ = true;
      bar->setValue(bar->value() + moved);
      ownMove_ = false;
    }
    updatePinned();
  });
  scroll_->viewport()->installEventFilter(this);

  connect(&store, &TaskStore::tasksChanged, this, [this] {
    rebuildHistory();
    refreshProviders();
  });
  connect(&store, &TaskStore::saveFailuresChanged, this, [this] { rebuildUnsaved(); });
  connect(&controller, &RunController::isRunningChanged, this, [this] { placePill(); });

  rebuildHistory();
  live_->setController(&controller);
  rebuildUnsaved();
}

void ConversationView::rebuildUnsaved() {
  std::string reason;
  if (store_ && controller_) {
    auto found = store_->saveFailures().find(controller_->taskID());
    if (found != store_->saveFailures().end()) reason = found->second;
  }
  if (unsaved_ && reason == unsavedReason_) return;
  removeWidget(unsaved_);
  unsaved_ = nullptr;
  unsavedReason_ = reason;
  if (!reason.empty()) {
    unsaved_ = new RunNoticeView(velta::unsavedNotice(reason), column_);
    column_->insertRow(unsavedSection_, -1, unsaved_);
  }
  contentChanged();
}

std::vector<QWidget*> ConversationView::rows() const {
  std::vector<QWidget*> rows(historyRows_.begin(), historyRows_.end());
  for (QWidget* row : live_->rows()) rows.push_back(row);
  if (unsaved_) rows.push_back(unsaved_);
  return rows;
}

void ConversationView::rebuildHistory() {
  if (!store_) return;
  const AgentTask* task = storedTask(store_->tasks(), controller_ ? controller_->taskID() : Uuid());
  std::vector<Uuid> ids;
  if (task)
    for (const TaskMessage& message : task->messages) ids.push_back(message.id);
  if (ids == historyIDs_) return;
  // Messages are only appended while a page is shown; keep the rows of those already drawn.
  size_t kept = 0;
  while (kept < historyIDs_.size() && kept < ids.size() && historyIDs_[kept] == ids[kept]) ++kept;
  if (kept < historyIDs_.size()) {
    for (QWidget* row : historyRows_) removeWidget(row);
    historyRows_.clear();
    pending_.clear();
    anchor_ = nullptr;
    kept = 0;
  }
  const bool anew = historyRows_.empty() && pending_.empty();
  std::vector<HistoryRow> rows;
  for (size_t i = kept; i < ids.size(); ++i) {
    const TaskMessage& message = task->messages[i];
    if (message.kind == TaskMessage::Kind::user) {
      rows.push_back({HistoryRow::Kind::prompt, i});
      continue;
    }
    if (movedStepsFile(message)) {
      // Its one step is a note, not an answer: the run says where its steps are instead.
      rows.push_back({HistoryRow::Kind::movedSteps, i});
    } else {
      const size_t steps = historyStepCount(message);
      for (size_t step = 0; step < steps; ++step) rows.push_back({HistoryRow::Kind::step, i, step});
    }
    if (message.outcome) rows.push_back({HistoryRow::Kind::outcome, i});
    const size_t notKept = notKeptNotices(message).size();
    for (size_t line = 0; line < notKept; ++line) rows.push_back({HistoryRow::Kind::notKept, i, line});
  }
  historyIDs_ = std::move(ids);
  if (anew) {
    // Drawn anew: from the end, which is what shows first.
    pending_.assign(rows.begin(), rows.end());
    makePendingRows();
  } else {
    // Appended below what is drawn (the earlier rows still to come go above it).
    for (const HistoryRow& made : rows) {
      QWidget* row = makeRow(*task, made);
      if (!row) continue;
      column_->addRow(history_, row);
      historyRows_.push_back(row);
    }
  }
  contentChanged();
}

QWidget* ConversationView::makeRow(const AgentTask& task, const HistoryRow& row) {
  // A message changed in place since its rows were listed shows what it holds now.
  if (row.message >= task.messages.size()) return nullptr;
  const TaskMessage& message = task.messages[row.message];
  switch (row.kind) {
    case HistoryRow::Kind::prompt: return new UserBubbleView(message.text, fontSize_, column_);
    case HistoryRow::Kind::step:
      if (row.step >= historyStepCount(message)) return nullptr;
      return new StepCardView(services_, LiveStep::from((*message.steps)[row.step]), fontSize_, false, column_);
    case HistoryRow::Kind::movedSteps:
      return new MovedStepsView(services_, task, message, store_->textsFolder(), fontSize_, column_);
    case HistoryRow::Kind::notKept: {
      const std::vector<NoticeLook> notices = notKeptNotices(message);
      if (row.step >= notices.size()) return nullptr;
      return new RunNoticeView(notices[row.step], column_);
    }
    case HistoryRow::Kind::outcome: break;
  }
  if (!message.outcome) return nullptr;
  if (const auto notice = outcomeNotice(*message.outcome)) return new RunNoticeView(*notice, column_);
  return new AgentAnswerBubbleView(services_, message.text, task.providerID, fontSize_, column_);
}

void ConversationView::makePendingRows() {
  if (pending_.empty() || !store_ || !controller_) return;
  // The rows pending are those of the messages drawn last (their ids are historyIDs_).
  const AgentTask* task = storedTask(store_->tasks(), controller_->taskID());
  if (!task) return;
  // The rows go above the first slice's: a reader who scrolled away is moved with those.
  if (!anchor_ && !historyRows_.empty()) {
    anchor_ = historyRows_.front();
    anchorY_ = column_->rowTop(anchor_);
  }
  const auto start = std::chrono::steady_clock::now();
  size_t made = 0;
  while (!pending_.empty()) {
    QWidget* row = makeRow(*task, pending_.back());
    pending_.pop_back();
    if (!row) continue;
    column_->insertRow(history_, 0, row);
    historyRows_.push_front(row);
    ++made;
    if (made >= kRowsAtOnce && std::chrono::steady_clock::now() - start >= kSliceBudget) break;
  }
  if (pending_.empty()) {
    // The last rows placed now, so the reader is moved with them before the anchor goes.
    if (anchor_) {
      column_->layoutNow();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    anchor_ = nullptr;
    return;
  }
  if (sliceQueued_) return;
  sliceQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    sliceQueued_ = false;
    makePendingRows();
  });
}

void ConversationView::finishHistory() {
  for (size_t left = pending_.size(); left > 0; left = pending_.size()) {
    makePendingRows();
    if (pending_.size() == left) break;
  }
  column_->layoutNow();
}

void ConversationView::contentChanged() {
  if (!controller_ || !store_) return;
  // The drawn history's count: no copy of the task on every streamed frame.
  const uint64_t fingerprint = contentFingerprint(historyIDs_.size(), controller_->entries(),
                                                  controller_->pendingApproval().has_value(),
                                                  controller_->guardTrip().has_value());
  if (fingerprint == fingerprint_) return;
  fingerprint_ = fingerprint;
  if (!pinned_) return;
  // One settling pass serves every change of the same turn.
  if (settling_) return;
  settling_ = true;
  QTimer::singleShot(0, this, [this] {
    settling_ = false;
    // Rows report their new heights up through their layouts, one level per pass.
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    column_->layoutNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (pinned_ && !jumping() && holds_ == 0) toBottom();
  });
}

bool ConversationView::event(QEvent* event) {
  if (event->type() != OpenedByUserEvent::eventType()) return QWidget::event(event);
  event->accept();
  holdFor(static_cast<OpenedByUserEvent*>(event)->motion());
  return true;
}

void ConversationView::holdFor(const QVariantAnimation* motion) {
  ++holds_;
  if (!motion || motion->state() != QAbstractAnimation::Running) {
    releaseHold();
    return;
  }
  // Stopped covers an opening that ran to its end and one cut short by the next click.
  auto links = std::make_shared<std::vector<QMetaObject::Connection>>();
  auto done = [this, links] {
    if (links->empty()) return;
    for (const auto& link : *links) disconnect(link);
    links->clear();
    releaseHold();
  };
  links->push_back(connect(motion, &QAbstractAnimation::stateChanged, this,
                           [done](QAbstractAnimation::State state) {
                             if (state == QAbstractAnimation::Stopped) done();
                           }));
  links->push_back(connect(motion, &QObject::destroyed, this, done));
}

void ConversationView::releaseHold() {
  QTimer::singleShot(0, this, [this] {
    // The opened row's last sizes reach the column first, so pinned is read from the end's place.
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    column_->layoutNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (--holds_ == 0) updatePinned();
  });
}

void ConversationView::followToEnd() {
  jump_->stop();
  pinned_ = true;
  toBottom();
  placePill();
}

void ConversationView::jumpToLatest() {
  pinned_ = true;
  placePill();
  jumpFrom_ = scroll_->verticalScrollBar()->value();
  runMotion(*jump_, Motion::appear, 0.0, 1.0);
}

void ConversationView::refreshProviders() {
  if (!store_ || !controller_) return;
  const AgentTask* task = storedTask(store_->tasks(), controller_->taskID());
  if (!task) return;
  for (QWidget* row : historyRows_)
    if (auto* bubble = qobject_cast<AgentAnswerBubbleView*>(row); bubble && bubble->provider() != task->providerID)
      bubble->setProvider(task->providerID);
}

void ConversationView::fitColumn() {
  // The padded column is at most 760 points wide, centred in the scroll view.
  const int width = scroll_->viewport()->width();
  const int side = std::max(16, (width - 760) / 2 + 16);
  const QMargins margins(side, 16, side, 16);
  if (column_->contentsMargins() != margins) column_->setContentsMargins(margins);
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitColumn();
  return QWidget::eventFilter(watched, event);
}

void ConversationView::updatePinned() {
  // The marker is the column's last row, above its bottom padding. Read from the column's height,
  // which the scroll range follows, rather than from the marker's own place, which the column
  // sets only when it next lays its rows out: a scroll right after a change must not read a
  // stale place.
  const int markerY = column_->height() - column_->contentsMargins().bottom() - marker_->height();
  const double markerTop = markerY - scroll_->verticalScrollBar()->value();
  pinned_ = pinnedToBottom(markerTop, scroll_->viewport()->height());
  placePill();
}

void ConversationView::toBottom() {
  QScrollBar* bar = scroll_->verticalScrollBar();
  ownMove_ = true;
  bar->setValue(bar->maximum());
  ownMove_ = false;
  userAway_ = false;
}

void ConversationView::placePill() {
  const bool show = showsJumpPill(pinned_, controller_ && controller_->isRunning());
  pill_->setVisible(show);
  if (show) {
    pill_->adjustSize();
    pill_->move((width() - pill_->width()) / 2, height() - pill_->height() - 8);
    pill_->raise();
  }
}

void ConversationView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePill();
}

}  // namespace velta
