#include "richtext/views/markdown_view.h"

#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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
  // Entries up to the first block whose id moved are compared where they are, without looking
  // them up: a growing text changes only its tail, and the column may hold hundreds of blocks.
  size_t same = 0;
  while (same < blocks->size() && same < entries_.size() && entries_[same].block.id == (*blocks)[same].id) ++same;
  size_t replacedAt = blocks->size();  // the first position whose view was made anew
  const auto refresh = [&](Entry& entry, const MarkdownBlock& block, size_t position) {
    if (entry.block == block) return;
    if (!entry.view->update(block)) {
      delete entry.view;
      entry.view = makeView(block);
      replacedAt = std::min(replacedAt, position);
    }
    entry.block = block;
  };
  for (size_t i = 0; i < same; ++i) refresh(entries_[i], (*blocks)[i], i);
  // The rest by id.
  std::unordered_map<int64_t, Entry> rest;
  for (size_t i = same; i < entries_.size(); ++i) rest.emplace(entries_[i].block.id, std::move(entries_[i]));
  entries_.resize(same);
  std::unordered_set<int64_t> seen;
  if (same < blocks->size()) {
    for (const Entry& entry : entries_) seen.insert(entry.block.id);
  }
  for (size_t i = same; i < blocks->size(); ++i) {
    const MarkdownBlock& block = (*blocks)[i];
    if (!seen.insert(block.id).second) continue;  // ids are unique in a parse; hand-made blocks may repeat one
    if (auto found = rest.find(block.id); found != rest.end()) {
      entries_.push_back(std::move(found->second));
      rest.erase(found);
      refresh(entries_.back(), block, entries_.size() - 1);
    } else {
      entries_.push_back(Entry{block, makeView(block)});
    }
  }
  for (auto& [id, entry] : rest) delete entry.view;
  std::vector<int64_t> order;
  order.reserve(entries_.size());
  for (const Entry& entry : entries_) order.push_back(entry.block.id);
  relayout(layout_, order_, std::move(order), replacedAt, [this](size_t i) { return entries_[i].view; });
  updateGeometry();
}

std::vector<MarkdownBlockView*> MarkdownBlockStack::blockViews() const {
  std::vector<MarkdownBlockView*> out;
  for (const Entry& entry : entries_) out.push_back(entry.view);
  return out;
}

std::optional<double> MarkdownBlockStack::firstBaseline(int width) const {
  // The stack has no margins: the first block starts at its top.
  return entries_.empty() ? std::nullopt : entries_.front().view->firstBaseline(width);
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
