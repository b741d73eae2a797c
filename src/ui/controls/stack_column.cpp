#include "ui/controls/stack_column.h"

#include <QApplication>
#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace velta {

StackColumn::StackColumn(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  watchParent();
}

void StackColumn::setSpacing(int spacing) {
  spacing_ = spacing;
  scheduleLayout();
}

int StackColumn::addSection() { return sections_++; }

void StackColumn::insertRow(int section, int index, QWidget* row) {
  const auto begin = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.section >= section; });
  const auto end = std::find_if(begin, rows_.end(), [&](const Row& r) { return r.section > section; });
  const auto at = index < 0 || index >= end - begin ? end : begin + index;
  if (row->parentWidget() != this) row->setParent(this);
  // Shown by the next placing when it is near the visible part.
  row->hide();
  row->installEventFilter(this);
  rows_.insert(at, Row{row, section});
  scheduleLayout();
}

void StackColumn::removeRow(QWidget* row) {
  const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.widget == row; });
  if (found == rows_.end()) return;
  rows_.erase(found);
  row->removeEventFilter(this);
  row->hide();
  scheduleLayout();
}

std::vector<QWidget*> StackColumn::rows() const {
  std::vector<QWidget*> widgets;
  widgets.reserve(rows_.size());
  for (const Row& row : rows_) widgets.push_back(row.widget);
  return widgets;
}

std::vector<QWidget*> StackColumn::rows(int section) const {
  std::vector<QWidget*> widgets;
  for (const Row& row : rows_)
    if (row.section == section) widgets.push_back(row.widget);
  return widgets;
}

int StackColumn::rowWidth(const QWidget* row, int width) const {
  return std::max(0, std::min(width, row->maximumWidth()));
}

int StackColumn::measure(const QWidget* row, int width) const {
  // Style sheets set fonts and margins: an unpolished row would measure wrong.
  const_cast<QWidget*>(row)->ensurePolished();
  const int w = rowWidth(row, width);
  int height = row->hasHeightForWidth() ? row->heightForWidth(w) : -1;
  if (height < 0) height = row->sizeHint().height();
  return std::clamp(std::max(height, 0), row->minimumHeight(), row->maximumHeight());
}

int StackColumn::measureAll(int width) const {
  if (width != measuredWidth_) {
    for (Row& row : rows_) row.dirty = true;
    measuredWidth_ = width;
  }
  const QMargins margins = contentsMargins();
  int height = margins.top() + margins.bottom();
  for (Row& row : rows_) {
    if (row.dirty) {
      row.height = measure(row.widget, width);
      row.dirty = false;
    }
    height += row.height;
  }
  if (!rows_.empty()) height += spacing_ * static_cast<int>(rows_.size() - 1);
  return height;
}

int StackColumn::rowTop(const QWidget* row) const {
  int y = contentsMargins().top();
  for (const Row& each : rows_) {
    if (each.widget == row) return y;
    y += each.height + spacing_;
  }
  return -1;
}

void StackColumn::layoutNow() {
  scheduled_ = false;
  const QMargins margins = contentsMargins();
  const int width = std::max(0, this->width() - margins.left() - margins.right());
  // A row shown again may have changed while hidden; its new height moves the rows below.
  for (int pass = 0; pass < 3; ++pass) {
    const int height = measureAll(width);
    int y = margins.top();
    for (const Row& row : rows_) {
      const QRect place(margins.left(), y, rowWidth(row.widget, width), row.height);
      if (row.widget->geometry() != place) row.widget->setGeometry(place);
      y += row.height + spacing_;
    }
    if (height != height_) {
      height_ = height;
      updateGeometry();
    }
    if (!showNearRows()) return;
  }
  scheduleLayout();
}

bool StackColumn::showNearRows() {
  // The parent's area in the column's coordinates, one of its heights above and below.
  QRect band = rect();
  if (const QWidget* parent = parentWidget()) {
    const QRect seen = QRect(QPoint(0, 0), parent->size()).translated(-pos());
    band = seen.adjusted(0, -seen.height(), 0, seen.height());
  }
  bool moved = false;
  for (Row& row : rows_) {
    if (row.dirty) continue;  // not placed yet
    const QRect place = row.widget->geometry();
    const bool near = place.top() <= band.bottom() && place.top() + place.height() >= band.top();
    if (near != row.widget->isHidden()) continue;
    if (!near) {
      // Hiding the focus would move it on, and the scroll area would scroll to its next holder.
      if (!row.widget->isAncestorOf(QApplication::focusWidget())) row.widget->hide();
      continue;
    }
    row.widget->show();
    // Hidden rows send no layout requests: measure again the one that comes back.
    const int height = measure(row.widget, measuredWidth_);
    if (height != row.height) {
      row.height = height;
      moved = true;
    }
  }
  return moved;
}

void StackColumn::scheduleLayout() {
  if (scheduled_) return;
  scheduled_ = true;
  QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void StackColumn::watchParent() {
  if (watched_ == parentWidget()) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = parentWidget();
  if (watched_) watched_->installEventFilter(this);
}

QSize StackColumn::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {margins.left() + margins.right(), heightForWidth(width())};
}

QSize StackColumn::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {margins.left() + margins.right(), margins.top() + margins.bottom()};
}

int StackColumn::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  return measureAll(std::max(0, width - margins.left() - margins.right()));
}

bool StackColumn::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::LayoutRequest: layoutNow(); break;
    case QEvent::ParentChange: watchParent(); break;
    case QEvent::ChildRemoved: {
      // A row deleted without being taken out first.
      QObject* child = static_cast<QChildEvent*>(event)->child();
      const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.widget == child; });
      if (found != rows_.end()) {
        rows_.erase(found);
        scheduleLayout();
      }
      break;
    }
    default: break;
  }
  return QWidget::event(event);
}

bool StackColumn::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_) {
    if (event->type() == QEvent::Resize && showNearRows()) layoutNow();
    return false;
  }
  if (event->type() == QEvent::LayoutRequest) {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.widget == watched; });
    if (found != rows_.end()) {
      found->dirty = true;
      scheduleLayout();
    }
  }
  return false;
}

void StackColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutNow();
}

void StackColumn::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Scrolled: show what came near, hide what went far.
  if (showNearRows()) layoutNow();
}

}  // namespace velta
