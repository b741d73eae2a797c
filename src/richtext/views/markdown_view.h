// Lays out parsed Markdown blocks: paragraphs and headings as selectable text, code blocks, quotes
// with an accent bar, lists with bullets, numbers or checkboxes, bordered tables with tinted rows,
// and breaks as hairlines. Block views are kept by block id while their block is unchanged and
// updated in place when it changed kind-for-kind, so a growing answer rebuilds only its tail.
// Quotes and lists deeper than the parser's limit are laid out at the deepest level. Colours
// resolve from tokens when painting. Main thread only.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "richtext/model/markdown_block.h"
#include "ui/design/velta_color.h"
#include "ui/services/ui_services.h"

class QVBoxLayout;

namespace velta {

// A block's view; `update` takes a changed block of the same id and reports whether it could
// show it in place.
class MarkdownBlockView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual bool update(const MarkdownBlock& block) = 0;
  // From the top to the first line of text's baseline when laid out at `width`; none for a block
  // without text.
  virtual std::optional<double> firstBaseline(int width) const {
    (void)width;
    return std::nullopt;
  }
};

// A vertical stack of block views keyed by block id.
class MarkdownBlockStack : public QWidget {
  Q_OBJECT
 public:
  MarkdownBlockStack(UiServices& services, double fontSize, ColorToken foreground, int depth, int spacing,
                     QWidget* parent = nullptr);
  void setBlocks(const std::vector<MarkdownBlock>& blocks);
  // The view of each block, in order (tests).
  std::vector<MarkdownBlockView*> blockViews() const;
  // The first block's first baseline at `width`.
  std::optional<double> firstBaseline(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  struct Entry {
    MarkdownBlock block;
    MarkdownBlockView* view = nullptr;
  };
  MarkdownBlockView* makeView(const MarkdownBlock& block);

  UiServices& services_;
  double fontSize_;
  ColorToken foreground_;
  int depth_;
  QVBoxLayout* layout_;
  // The ids the layout holds, in order.
  std::vector<int64_t> order_;
  // The blocks shown, in order.
  std::vector<Entry> entries_;
};

class MarkdownView : public QWidget {
  Q_OBJECT
 public:
  MarkdownView(UiServices& services, double fontSize, QWidget* parent = nullptr);
  void setBlocks(const std::vector<MarkdownBlock>& blocks);
  MarkdownBlockStack* stack() const { return stack_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 private:
  MarkdownBlockStack* stack_;
};

// Blocks of a nested quote or list past the deepest level, in document order.
std::vector<MarkdownBlock> flattenedBlocks(const MarkdownBlock& block);

}  // namespace velta
