#include "exec/capped_text.h"

#include "platform/text.h"

namespace velta {

namespace {

// Plain ASCII is one character per byte but for CR LF, which is one: counted without ICU, since
// most command output is ASCII and the break iterator is costly.
bool isAscii(std::string_view text) { return asciiRunLength(text) == text.size(); }

size_t asciiCount(std::string_view text) {
  size_t pairs = 0;
  for (size_t i = 1; i < text.size(); ++i) pairs += text[i - 1] == '\r' && text[i] == '\n';
  return text.size() - pairs;
}

std::string_view asciiPrefix(std::string_view text, size_t count) {
  size_t i = 0;
  for (; count > 0 && i < text.size(); --count) i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  return text.substr(0, i);
}

}  // namespace

bool CappedText::append(std::string_view piece) {
  if (piece.empty()) return true;
  if (count_ >= limit_) return false;
  std::string tail = text_.substr(lastCharacterStart_);
  tail.append(piece);
  size_t before = count_ == 0 ? 0 : count_ - 1;  // characters ahead of the last one
  size_t room = limit_ - before;
  bool ascii = isAscii(tail);
  size_t tailCount = ascii ? asciiCount(tail) : graphemeCount(tail);
  bool whole = tailCount <= room;
  if (!whole) {
    tail = ascii ? std::string(asciiPrefix(tail, room)) : graphemePrefix(tail, room);
    tailCount = room;
  }
  text_.resize(lastCharacterStart_);
  size_t tailStart = text_.size();
  text_.append(tail);
  count_ = before + tailCount;
  size_t lastStart = 0;
  if (tailCount > 1) lastStart = ascii ? asciiPrefix(tail, tailCount - 1).size() : graphemePrefix(tail, tailCount - 1).size();
  lastCharacterStart_ = tailStart + lastStart;
  return whole;
}

}  // namespace velta
