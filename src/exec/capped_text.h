// CappedText: a text that grows by appended pieces up to a limit of user-perceived characters
// (grapheme clusters). A piece that does not fit whole is cut at the limit, and nothing more is
// taken once the limit is reached. Not safe to share between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velta {

class CappedText {
 public:
  explicit CappedText(size_t limit) : limit_(limit) {}

  // Requires: `piece` is valid UTF-8. Returns false when some of a non-empty piece was dropped.
  bool append(std::string_view piece);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }
  size_t characterCount() const { return count_; }

 private:
  size_t limit_;
  std::string text_;
  size_t count_ = 0;
  // Byte offset of the last character: a following piece may extend it (CR then LF, a letter then
  // a combining mark), so counts restart there.
  size_t lastCharacterStart_ = 0;
};

}  // namespace velta
