#include "platform/text.h"

#include <cctype>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace velta {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// invalid subpart to replace (at least 1).
size_t wellFormedLength(std::string_view s, size_t i, size_t& bad) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char c = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80;
    unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      bad = k;
      return 0;
    }
  }
  return need;
}

icu::BreakIterator* characterBreaks() {
  // Creating a break iterator is costly; each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return iterator.get();
}

// Calls `onBoundary(byteOffset)` for each boundary after the start; stops when it returns false.
template <typename F>
void forEachGraphemeBoundary(std::string_view text, F onBoundary) {
  if (text.empty()) return;
  icu::BreakIterator* it = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
  if (it == nullptr || U_FAILURE(status)) {
    // Without ICU's tables fall back to code points, which never over-counts a cut.
    if (ut) utext_close(ut);
    for (size_t i = 0; i < text.size();) {
      size_t bad;
      size_t n = wellFormedLength(text, i, bad);
      i += n ? n : bad;
      if (!onBoundary(i)) return;
    }
    return;
  }
  it->setText(ut, status);
  for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) {
    if (!onBoundary(size_t(pos))) break;
  }
  // Detach the iterator from the text before closing it.
  it->setText(icu::UnicodeString());
  utext_close(ut);
}

bool isSpaceOrTab(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

bool isSpaceOrNewline(UChar32 c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x85) return true;
  auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

template <typename Pred>
std::string_view trimBy(std::string_view text, Pred pred) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = int32_t(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !pred(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, start, prev, c);
    if (c < 0 || !pred(c)) break;
    end = prev;
  }
  return text.substr(size_t(start), size_t(end - start));
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    i += asciiRunLength(text.substr(i));
    if (i == text.size()) break;
    size_t bad;
    size_t n = wellFormedLength(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t asciiRunLength(std::string_view text) {
  size_t i = 0;
  while (i + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t bad;
    size_t n = wellFormedLength(text, i, bad);
    if (n) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t graphemeCount(std::string_view text) {
  size_t count = 0;
  forEachGraphemeBoundary(text, [&](size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string graphemePrefix(std::string_view text, size_t count) {
  if (count == 0) return {};
  size_t taken = 0;
  size_t end = text.size();
  forEachGraphemeBoundary(text, [&](size_t boundary) {
    if (++taken == count) {
      end = boundary;
      return false;
    }
    return true;
  });
  return std::string(text.substr(0, end));
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  size_t start = 0;
  forEachGraphemeBoundary(text, [&](size_t boundary) {
    clusters.push_back(text.substr(start, boundary - start));
    start = boundary;
    return true;
  });
  return clusters;
}

std::string trimWhitespace(std::string_view text) { return std::string(trimBy(text, isSpaceOrTab)); }

std::string trimWhitespaceAndNewlines(std::string_view text) { return std::string(trimBy(text, isSpaceOrNewline)); }

bool isOnlyWhitespaceAndNewlines(std::string_view text) { return trimBy(text, isSpaceOrNewline).empty(); }

std::string lowercased(std::string_view text, CaseRules rules) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(rules == CaseRules::root ? icu::Locale::getRoot() : icu::Locale::getDefault())
      .toUTF8String(out);
  return out;
}

std::string nfcNormalized(std::string_view text) {
  // ASCII is already in every normal form.
  if (asciiRunLength(text) == text.size()) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  const icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace velta
