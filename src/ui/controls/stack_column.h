// A column of rows for long scrolled lists, placed without a layout: each row's height for the
// column's width is kept, and only a row that reports a change (or a new width) is measured
// again, the rows below it just moved. Rows far from the visible part of the column's parent (the
// scroll area's viewport) are hidden, so they are neither laid out nor painted (unless they hold
// the focus); a row is measured again when it comes back. The column owns its rows' visibility:
// take a row out to hide it.
// Rows belong to sections, so an owner can fill several groups in a fixed order. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

namespace velta {

class StackColumn : public QWidget {
  Q_OBJECT
 public:
  explicit StackColumn(QWidget* parent = nullptr);

  void setSpacing(int spacing);
  int spacing() const { return spacing_; }
  // Adds an empty section below the others and returns its number.
  int addSection();
  // Puts `row` at `index` within `section` (-1 or past the end: last); the column becomes its parent.
  void insertRow(int section, int index, QWidget* row);
  void addRow(int section, QWidget* row) { insertRow(section, -1, row); }
  // Takes `row` out of the column; it stays a hidden child until its owner deletes it.
  void removeRow(QWidget* row);
  std::vector<QWidget*> rows() const;
  std::vector<QWidget*> rows(int section) const;
  // Places the rows now instead of on the next pass of the event loop.
  void layoutNow();
  // Where `row` goes by the rows' measured heights, which the column's height already follows
  // before the rows are moved there; -1 for a widget that is not a row.
  int rowTop(const QWidget* row) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  struct Row {
    QWidget* widget;
    int section;
    int height = 0;
    bool dirty = true;
  };
  int rowWidth(const QWidget* row, int width) const;
  int measure(const QWidget* row, int width) const;
  // Measures the rows whose height is unknown at `width`, and returns the column's height.
  int measureAll(int width) const;
  void scheduleLayout();
  // Shows the rows near the visible part and hides the others; true when a shown row's height changed.
  bool showNearRows();
  void watchParent();

  mutable std::vector<Row> rows_;
  mutable int measuredWidth_ = -1;
  int sections_ = 0;
  int spacing_ = 0;
  int height_ = 0;
  bool scheduled_ = false;
  QPointer<QWidget> watched_;  // the parent, whose size sets what is near
};

}  // namespace velta
