#include "tools/utf8_scan.h"

#include <cstdint>
#include <cstring>

namespace velta {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bytes [i, i+n) start with one well-formed multi-byte sequence; its length, or 0.
size_t sequenceLength(const unsigned char* p, size_t left) {
  unsigned char b = p[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool isTextWithoutZeroBytes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // Stop at a word with a byte >= 0x80 or a zero byte.
      if ((word & kHighs) != 0 || ((word - kOnes) & ~word & kHighs) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    unsigned char b = p[i];
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n = sequenceLength(p + i, size - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace velta
