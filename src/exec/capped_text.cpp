#include "exec/capped_text.h"

#include "platform/text.h"

namespace velta {

bool CappedText::append(std::string_view piece) {
  if (piece.empty()) return true;
  if (count_ >= limit_) return false;
  std::string tail = text_.substr(lastCharacterStart_);
  tail.append(piece);
  size_t before = count_ == 0 ? 0 : count_ - 1;  // characters ahead of the last one
  size_t room = limit_ - before;
  size_t tailCount = graphemeCount(tail);
  bool whole = tailCount <= room;
  if (!whole) {
    tail = graphemePrefix(tail, room);
    tailCount = room;
  }
  text_.resize(lastCharacterStart_);
  size_t tailStart = text_.size();
  text_.append(tail);
  count_ = before + tailCount;
  lastCharacterStart_ = tailStart + (tailCount > 1 ? graphemePrefix(tail, tailCount - 1).size() : 0);
  return whole;
}

}  // namespace velta
