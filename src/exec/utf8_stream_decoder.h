// Utf8StreamDecoder: turns the bytes of one stream, read in arbitrary pieces, into valid UTF-8.
// A character whose bytes are split between two reads is held back until its last byte comes;
// bytes that are not UTF-8 become U+FFFD (one per maximal invalid subpart), as does a character
// still incomplete when the stream ends. One decoder per stream; not safe to share between threads.
#pragma once

#include <string>
#include <string_view>

namespace velta {

class Utf8StreamDecoder {
 public:
  // Appends the decoded text of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);

  // At the end of the stream: appends U+FFFD for an incomplete character held back, if any.
  void finish(std::string& out);

 private:
  std::string pending_;  // the start of a character, at most 3 bytes
};

}  // namespace velta
