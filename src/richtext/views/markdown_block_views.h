// The views of single Markdown blocks inside a MarkdownView. Declared here so tests can look at
// what they draw; only MarkdownBlockStack builds them. Main thread only.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>
#include <optional>

#include "richtext/model/markdown_view_rules.h"
#include "richtext/views/markdown_view.h"

class QVBoxLayout;

namespace velta {

class CodeBlockView;
class DeferredTextView;
class StyledTextView;

// Preferred width, height from the width: the policy every block view takes.
QSizePolicy heightForWidthPolicy();
// Makes `layout` hold the widgets of `wanted` in order (`widget(i)` is the one at position i),
// given that it holds those of `shown` that still exist; positions from `keepAtMost` on are laid
// out again even when their id is unchanged (their widget was replaced). `shown` becomes `wanted`.
void relayout(QVBoxLayout* layout, std::vector<int64_t>& shown, std::vector<int64_t> wanted, size_t keepAtMost,
              const std::function<QWidget*(size_t)>& widget);
// A vertical layout on `owner` with no margins.
QVBoxLayout* bareColumn(QWidget* owner, int spacing);

// A paragraph or heading.
class TextBlock : public MarkdownBlockView {
  Q_OBJECT
 public:
  TextBlock(UiServices& services, const MarkdownBlock& block, double fontSize, ColorToken foreground);
  bool update(const MarkdownBlock& block) override;
  std::optional<double> firstBaseline(int width) const override;
  // The selectable view of the text, made on asking.
  StyledTextView* text() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  double fontSize_;
  ColorToken foreground_;
  MarkdownBlock::Kind kind_;
  DeferredTextView* text_;
};

class CodeBlock : public MarkdownBlockView {
  Q_OBJECT
 public:
  CodeBlock(UiServices& services, const MarkdownBlock& block, double fontSize);
  bool update(const MarkdownBlock& block) override;
  std::optional<double> firstBaseline(int width) const override;
  CodeBlockView* code() const { return code_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  double fontSize_;
  CodeBlockView* code_;
};

// The accent bar beside the quoted blocks, whose uncoloured text is secondary.
class QuoteBlock : public MarkdownBlockView {
  Q_OBJECT
 public:
  static constexpr int kBarWidth = 3;
  QuoteBlock(UiServices& services, const MarkdownBlock& block, double fontSize, int depth);
  bool update(const MarkdownBlock& block) override;
  std::optional<double> firstBaseline(int width) const override;
  MarkdownBlockStack* content() const { return content_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MarkdownBlockStack* content_;
};

// A list item's marker, drawn on a baseline its row sets to the item's first line of text.
// Numbers have monospaced digits; a checkbox is centred on the height of capitals, as a symbol
// set beside text is.
class ListMarkerView : public QWidget {
  Q_OBJECT
 public:
  ListMarkerView(MarkdownViewRules::Marker marker, double fontSize, QWidget* parent = nullptr);
  void setMarker(MarkdownViewRules::Marker marker);
  const MarkdownViewRules::Marker& marker() const { return marker_; }
  // The icon a checkbox draws, and its colour token.
  QString iconName() const;
  ColorToken colorToken() const;
  // The marker's font's ascent and descent.
  double ascent() const;
  double descent() const;
  // From the top of the marker to the baseline it draws on; its ascent until set.
  void setBaseline(double baseline);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The number's width with every digit as wide as the widest.
  double numberWidth() const;

  MarkdownViewRules::Marker marker_;
  QFont font_;
  double baseline_;
};

class ListBlock : public MarkdownBlockView {
  Q_OBJECT
 public:
  ListBlock(UiServices& services, const MarkdownBlock& block, double fontSize, ColorToken foreground, int depth);
  bool update(const MarkdownBlock& block) override;
  std::optional<double> firstBaseline(int width) const override;
  std::vector<ListMarkerView*> markers() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  struct Row {
    // Its layout puts the marker's baseline on the content's first one.
    QWidget* widget = nullptr;
    ListMarkerView* marker = nullptr;
    MarkdownBlockStack* content = nullptr;
  };
  UiServices& services_;
  double fontSize_;
  ColorToken foreground_;
  int depth_;
  QVBoxLayout* layout_;
  std::vector<int64_t> order_;
  std::map<int64_t, Row> rows_;
};

// The sideways scroll area of a table too wide for its room: a vertical wheel, over the bar too,
// is the page's; Shift with the wheel, a horizontal wheel and the bar scroll the table.
class TableSideways : public QScrollArea {
  Q_OBJECT
 public:
  explicit TableSideways(QWidget* parent = nullptr);
};

// A grid of cells clipped to a rounded rectangle with a hairline border; the header and every
// second body row are tinted, rows but the last have a bottom hairline, columns but the last a
// trailing line. Columns take the width their content needs, up to a fair share of the table's
// (MarkdownViewRules::tableColumnWidths); the table places its cells itself. Where even the
// longest words cannot fit side by side, the grid is wider than the table and scrolls sideways.
class TableBlock : public MarkdownBlockView {
  Q_OBJECT
 public:
  TableBlock(UiServices& services, const MarkdownBlock& block, double fontSize);
  bool update(const MarkdownBlock& block) override;
  std::optional<double> firstBaseline(int width) const override;

  // Rows counted in the grid: 0 is the header.
  int rowCount() const;
  bool tinted(int row) const;
  bool hasBottomHairline(int row) const;
  bool hasTrailingLine(int column) const;
  // The selectable view of a cell, made on asking.
  StyledTextView* cell(int row, int column) const;
  // The cell's place in the grid, as last laid out; empty where a short row has no cell.
  QRect cellRect(int row, int column) const;
  // The columns' widths at `width`; they add up to more where the table scrolls.
  std::vector<int> columnWidths(int width) const;
  // Each column's widest cell on one line with the padding, at least the padding and one character.
  std::vector<int> columnLines() const;
  // Each column's longest word with the padding, at least the padding and one character.
  std::vector<int> columnWords() const;
  // The grid is wider than the table, as last laid out.
  bool scrolls() const;
  TableSideways* sideways() const { return sideways_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<size_t> bodyRow(int row) const;
  DeferredTextView* cellView(int row, int column) const;
  std::vector<int> rowHeights(const std::vector<int>& widths) const;
  void place();
  void paintGrid(QWidget& grid);

  MarkdownBlock::TableData table_;
  size_t columns_;
  int leastCell_;  // the padding and one character
  TableSideways* sideways_;
  QWidget* grid_;
  std::vector<std::vector<DeferredTextView*>> cells_;
  // As last placed.
  std::vector<int> columnLefts_;
  std::vector<int> rowTops_;
};

class BreakBlock : public MarkdownBlockView {
  Q_OBJECT
 public:
  explicit BreakBlock(QWidget* parent = nullptr);
  bool update(const MarkdownBlock& block) override;
};

}  // namespace velta
