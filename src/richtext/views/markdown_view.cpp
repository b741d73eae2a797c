#include "richtext/views/markdown_view.h"

#include <QVBoxLayout>

#include <algorithm>

#include "richtext/model/markdown_block_parser.h"
#include "richtext/views/markdown_block_views.h"

namespace velta {

std::vector<MarkdownBlock> flattenedBlocks(const MarkdownBlock& block) {
  std::vector<MarkdownBlock> out;
  std::vector<const MarkdownBlock*> todo{&block};
  while (!todo.empty()) {
    const MarkdownBlock* next = todo.back();
    todo.pop_back();
    if (next->kind == MarkdownBlock::Kind::quote) {
      for (auto it = next->blocks.rbegin(); it != next->blocks.rend(); ++it) todo.push_back(&*it);
    } else if (next->kind == MarkdownBlock::Kind::list) {
      for (auto item = next->list.items.rbegin(); item != next->list.items.rend(); ++item) {
        for (auto it = item->blocks.rbegin(); it != item->blocks.rend(); ++it) todo.push_back(&*it);
      }
    } else {
      out.push_back(*next);
    }
  }
  return out;
}

// ---- stacks

MarkdownBlockStack::MarkdownBlockStack(UiServices& services, double fontSize, ColorToken foreground, int depth,
                                       int spacing, QWidget* parent)
    : QWidget(parent),
      services_(services),
      fontSize_(fontSize),
      foreground_(foreground),
      depth_(depth),
      layout_(bareColumn(this, spacing)) {
  setSizePolicy(heightForWidthPolicy());
}

MarkdownBlockView* MarkdownBlockStack::makeView(const MarkdownBlock& block) {
  switch (block.kind) {
    case MarkdownBlock::Kind::paragraph:
    case MarkdownBlock::Kind::heading: return new TextBlock(services_, block, fontSize_, foreground_);
    case MarkdownBlock::Kind::code: return new CodeBlock(services_, block, fontSize_);
    case MarkdownBlock::Kind::quote: return new QuoteBlock(services_, block, fontSize_, depth_);
    case MarkdownBlock::Kind::list: return new ListBlock(services_, block, fontSize_, foreground_, depth_);
    case MarkdownBlock::Kind::table: return new TableBlock(services_, block, fontSize_);
    case MarkdownBlock::Kind::thematicBreak: return new BreakBlock;
  }
  return new BreakBlock;
}

void MarkdownBlockStack::setBlocks(const std::vector<MarkdownBlock>& given) {
  // Past the deepest level nested quotes and lists give up their frame, not their blocks.
  std::vector<MarkdownBlock> expanded;
  const std::vector<MarkdownBlock>* blocks = &given;
  if (depth_ >= MarkdownBlockParser::kMaxNesting) {
    for (const MarkdownBlock& block : given) {
      for (MarkdownBlock& inner : flattenedBlocks(block)) expanded.push_back(std::move(inner));
    }
    blocks = &expanded;
  }
  std::vector<int64_t> order;
  std::map<int64_t, Entry> kept;
  size_t replacedAt = blocks->size();  // the first position whose view was made anew
  for (const MarkdownBlock& block : *blocks) {
    if (kept.contains(block.id)) continue;  // ids are unique in a parse; hand-made blocks may repeat one
    Entry entry;
    if (auto found = entries_.find(block.id); found != entries_.end()) {
      entry = std::move(found->second);
      entries_.erase(found);
      if (!(entry.block == block)) {
        if (!entry.view->update(block)) {
          delete entry.view;
          entry.view = makeView(block);
          replacedAt = std::min(replacedAt, order.size());
        }
        entry.block = block;
      }
    } else {
      entry.block = block;
      entry.view = makeView(block);
    }
    order.push_back(block.id);
    kept.emplace(block.id, std::move(entry));
  }
  for (auto& [id, entry] : entries_) delete entry.view;
  entries_ = std::move(kept);
  relayout(layout_, order_, order, replacedAt, [this](int64_t id) { return entries_[id].view; });
  updateGeometry();
}

std::vector<MarkdownBlockView*> MarkdownBlockStack::blockViews() const {
  std::vector<MarkdownBlockView*> out;
  for (int64_t id : order_) out.push_back(entries_.at(id).view);
  return out;
}

int MarkdownBlockStack::heightForWidth(int width) const { return order_.empty() ? 0 : layout_->heightForWidth(width); }

MarkdownView::MarkdownView(UiServices& services, double fontSize, QWidget* parent)
    : QWidget(parent), stack_(new MarkdownBlockStack(services, fontSize, ColorToken::textPrimary, 0, 12)) {
  bareColumn(this, 0)->addWidget(stack_);
  setSizePolicy(heightForWidthPolicy());
}

void MarkdownView::setBlocks(const std::vector<MarkdownBlock>& blocks) {
  stack_->setBlocks(blocks);
  updateGeometry();
}

int MarkdownView::heightForWidth(int width) const { return stack_->heightForWidth(width); }

QSize MarkdownView::sizeHint() const {
  const int width = std::max(stack_->sizeHint().width(), this->width());
  return {stack_->sizeHint().width(), heightForWidth(width)};
}

}  // namespace velta
