#include "platform/visible_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace velta {

namespace {

// The code point at the start of valid UTF-8 `text` and its length in bytes.
std::pair<char32_t, size_t> decodeOne(std::string_view text) {
  auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x80) return {byte, 1};
  size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
  char32_t value = byte & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {value, length};
}

bool isHiddenMark(char32_t c) {
  return (c >= 0x80 && c <= 0x9F)          // C1 controls
         || (c >= 0x202A && c <= 0x202E)   // embeddings and overrides
         || (c >= 0x2066 && c <= 0x2069);  // isolates
}

std::string escapeAscii(char c) {
  switch (c) {
    case '\x1b': return "\\e";
    case '\r': return "\\r";
    case '\b': return "\\b";
    case '\a': return "\\a";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\n': return "\\n";
    default: {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(c));
      return buffer;
    }
  }
}

// Length of the run of printable ASCII (and tabs) at the start of `text`: the bytes that pass as
// they are, copied in one piece.
size_t plainRunLength(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  // Eight bytes at a time while none is below 0x20 or above 0x7E.
  while (i + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (((word - 0x20 * kOnes) | (word + 0x01 * kOnes) | word) & kHighs) break;
    i += 8;
  }
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t') || byte >= 0x7F) break;
    ++i;
  }
  return i;
}

}  // namespace

std::string visibleText(std::string_view input, LineFeeds lineFeeds) {
  std::string out;
  appendVisibleText(out, input, lineFeeds);
  return out;
}

void appendVisibleText(std::string& out, std::string_view input, LineFeeds lineFeeds) {
  std::string repaired;
  if (!isValidUtf8(input)) {
    repaired = repairUtf8(input);
    input = repaired;
  }
  out.reserve(out.size() + input.size());
  size_t i = 0;
  while (i < input.size()) {
    size_t plain = plainRunLength(input.substr(i));
    if (plain > 0) {
      out.append(input.substr(i, plain));
      i += plain;
      continue;
    }
    auto [c, length] = decodeOne(input.substr(i));
    if (c < 0x80) {
      char ascii = static_cast<char>(c);
      bool control = c < 0x20 || c == 0x7F;
      bool kept = ascii == '\t' || (ascii == '\n' && lineFeeds == LineFeeds::keep);
      if (control && !kept) {
        out += escapeAscii(ascii);
      } else {
        out += ascii;
      }
    } else if (isHiddenMark(c)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.append(input.substr(i, length));
    }
    i += length;
  }
}

}  // namespace velta
