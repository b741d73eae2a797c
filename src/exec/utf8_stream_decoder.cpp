#include "exec/utf8_stream_decoder.h"

#include <cstdint>

#include "platform/text.h"

namespace velta {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadInfo {
  size_t length = 0;  // 0: not a lead byte
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
};

LeadInfo leadInfo(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, lead == 0xE0 ? (unsigned char)0xA0 : (unsigned char)0x80,
            lead == 0xED ? (unsigned char)0x9F : (unsigned char)0xBF};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, lead == 0xF0 ? (unsigned char)0x90 : (unsigned char)0x80,
            lead == 0xF4 ? (unsigned char)0x8F : (unsigned char)0xBF};
  }
  return {};
}

bool continues(const LeadInfo& info, size_t index, unsigned char byte) {
  return index == 1 ? (byte >= info.low && byte <= info.high) : (byte >= 0x80 && byte <= 0xBF);
}

// Bytes at the end of `s` that start a character but do not finish it; 0 when there are none.
size_t incompleteTail(std::string_view s) {
  size_t back = s.size() < 3 ? s.size() : 3;
  for (size_t k = 1; k <= back; ++k) {
    size_t start = s.size() - k;
    auto lead = static_cast<unsigned char>(s[start]);
    if (lead >= 0x80 && lead <= 0xBF) continue;  // a continuation byte: look further back
    LeadInfo info = leadInfo(lead);
    if (info.length <= k) return 0;
    for (size_t i = 1; i < k; ++i) {
      if (!continues(info, i, static_cast<unsigned char>(s[start + i]))) return 0;
    }
    return k;
  }
  return 0;
}

// Appends `s` to `out` with every ill-formed sequence replaced.
void appendRepaired(std::string_view s, std::string& out) {
  size_t i = 0;
  size_t validStart = 0;
  while (i < s.size()) {
    i += asciiRunLength(s.substr(i));
    if (i >= s.size()) break;
    LeadInfo info = leadInfo(static_cast<unsigned char>(s[i]));
    size_t good = info.length ? 1 : 0;
    while (good && good < info.length && i + good < s.size() &&
           continues(info, good, static_cast<unsigned char>(s[i + good]))) {
      ++good;
    }
    if (good && good == info.length) {
      i += good;
      continue;
    }
    out.append(s.substr(validStart, i - validStart));
    out.append(kReplacement);
    i += good ? good : 1;
    validStart = i;
  }
  out.append(s.substr(validStart));
}

}  // namespace

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    joined.append(bytes);
    pending_.clear();
    bytes = joined;
  }
  size_t tail = incompleteTail(bytes);
  appendRepaired(bytes.substr(0, bytes.size() - tail), out);
  pending_.assign(bytes.substr(bytes.size() - tail));
}

void Utf8StreamDecoder::finish(std::string& out) {
  if (pending_.empty()) return;
  // A held start of a character is one maximal invalid subpart.
  out.append(kReplacement);
  pending_.clear();
}

}  // namespace velta
