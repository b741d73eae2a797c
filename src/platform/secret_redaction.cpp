// redactingSecret() and sanitized() of platform/text.h.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/base64.h"
#include "platform/text.h"

namespace velta {

namespace {

// The fixed starts of the vendors' keys: every key of a kind has one, so it gives nothing away
// and a message may name it («keys begin with sk-ant-api03-»). A key with none of them is all
// secret.
constexpr std::array<std::string_view, 16> kKeyPrefixes{
    "sk-ant-api03-", "sk-ant-admin01-", "sk-ant-oat01-", "sk-ant-", "sk-proj-", "sk-svcacct-", "sk-admin-",
    "sk-None-",      "sk-or-v1-",       "sk-",           "xai-",    "pplx-",    "csk-",        "gsk_",
    "tgp_v1_",       "AIza"};

using Span = std::pair<size_t, size_t>;  // [begin, end) in bytes

// The value of the `digits` hex digits at `at`, or -1.
long hexNumber(std::string_view text, size_t at, size_t digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int digit = hexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The text with the escapes a vendor may write a key's characters in undone («%2f», «%2F»,
// «\/», «\u002B», «&#43;», «&#x2b;»), each byte remembering where it came from, so a key
// found in it is redacted where it stands in the text.
struct Unescaped {
  std::string bytes;
  std::vector<size_t> from;  // from[i]: where byte i begins in the text; one more for its end

  explicit Unescaped(std::string_view text) {
    bytes.reserve(text.size());
    from.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
      auto [value, length] = escapeAt(text, i);
      from.push_back(i);
      bytes.push_back(length > 0 ? char(value) : text[i]);
      i += length > 0 ? length : 1;
    }
    from.push_back(text.size());
  }

  // The ASCII character an escape at `i` stands for, and the escape's length (0: none).
  static std::pair<long, size_t> escapeAt(std::string_view text, size_t i) {
    if (text[i] == '%') {
      long value = hexNumber(text, i + 1, 2);
      if (value >= 0) return {value, 3};
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '/' || next == '\\' || next == '"') return {next, 2};
      long value = next == 'u' ? hexNumber(text, i + 2, 4) : -1;
      if (value >= 0 && value < 0x80) return {value, 6};
    } else if (text.substr(i, 2) == "&#") {
      const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
      size_t at = i + (hex ? 3 : 2);
      long value = 0;
      size_t digits = 0;
      for (; at < text.size() && digits < 6; ++at, ++digits) {
        int digit = hexValue(text[at]);
        if (digit < 0 || (!hex && digit > 9)) break;
        value = value * (hex ? 16 : 10) + digit;
      }
      if (digits > 0 && at < text.size() && text[at] == ';' && value < 0x80) return {value, at + 1 - i};
    }
    return {0, 0};
  }
};

class SecretFinder {
 public:
  explicit SecretFinder(std::string_view key) {
    for (std::string_view prefix : kKeyPrefixes) {
      if (key.starts_with(prefix) && prefix.size() > prefix_.size()) prefix_ = prefix;
    }
    if (key.size() - prefix_.size() < kShortestRedactedRun) prefix_ = {};  // too little left to be the secret
    secret_ = key.substr(prefix_.size());
    run_ = std::min(kShortestRedactedRun, secret_.size());
    addRuns(secret_);
    // Base64 of any text holding the secret («key», «:key», «user:key») holds, at one of three
    // alignments, the characters that only the secret's bytes decide.
    for (size_t align = 0; align < 3; ++align) {
      std::string encoded = base64Encode(std::string(align, '\0') + std::string(secret_));
      const size_t first = (8 * align + 5) / 6;
      const size_t last = 8 * (align + secret_.size()) / 6;
      if (last <= first) continue;
      std::string core = encoded.substr(first, last - first);
      addRuns(core);
      std::replace(core.begin(), core.end(), '+', '-');
      std::replace(core.begin(), core.end(), '/', '_');
      addRuns(core);
    }
    std::sort(runs_.begin(), runs_.end());
    runs_.erase(std::unique(runs_.begin(), runs_.end()), runs_.end());
  }

  // The spans of `text` that show the key: each run of run_ bytes of the secret or of its base64
  // spellings, and a start of the key that reaches past its prefix into the secret and is at
  // least kShortestRedactedRun long (a key quoted cut short: «sk-ant-api03-AbCdEfG…»).
  void find(std::string_view text, std::vector<Span>& spans) const {
    for (size_t i = 0; i + run_ <= text.size(); ++i) {
      if (!starts_.test(pairAt(text, i)) || !std::binary_search(runs_.begin(), runs_.end(), packed(text.substr(i, run_)))) {
        continue;
      }
      if (!spans.empty() && spans.back().second >= i) {
        spans.back().second = std::max(spans.back().second, i + run_);
      } else {
        spans.emplace_back(i, i + run_);
      }
    }
    if (prefix_.empty()) return;
    for (size_t at = text.find(prefix_); at != std::string_view::npos; at = text.find(prefix_, at + 1)) {
      std::string_view after = text.substr(at + prefix_.size());
      size_t shown = 0;
      while (shown < after.size() && shown < secret_.size() && after[shown] == secret_[shown]) ++shown;
      if (shown > 0 && prefix_.size() + shown >= kShortestRedactedRun) {
        spans.emplace_back(at, at + prefix_.size() + shown);
      }
    }
  }

 private:
  static uint64_t packed(std::string_view bytes) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
  }

  // The first two bytes at `i` (one when the runs are one byte long), as one number.
  size_t pairAt(std::string_view text, size_t i) const {
    auto byte = [&](size_t k) { return size_t(static_cast<unsigned char>(text[k])); };
    return run_ > 1 ? byte(i) << 8 | byte(i + 1) : byte(i);
  }

  void addRuns(std::string_view form) {
    for (size_t i = 0; i + run_ <= form.size(); ++i) {
      runs_.push_back(packed(form.substr(i, run_)));
      starts_.set(pairAt(form, i));
    }
  }

  std::string_view prefix_;
  std::string_view secret_;
  size_t run_ = 0;
  std::vector<uint64_t> runs_;  // sorted
  std::bitset<65536> starts_;    // how runs begin: most places of a text are passed over on it alone
};

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string redactingSecret(std::string text, std::string_view secret) {
  if (secret.empty() || text.empty()) return text;
  const SecretFinder finder(secret);
  std::vector<Span> spans;
  finder.find(text, spans);
  if (text.find_first_of("%\\&") != std::string::npos) {
    const Unescaped unescaped(text);
    std::vector<Span> found;
    finder.find(unescaped.bytes, found);
    for (auto [begin, end] : found) spans.emplace_back(unescaped.from[begin], unescaped.from[end]);
  }
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t i = 0; i < spans.size();) {
    auto [begin, end] = spans[i];
    for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
    if (end <= done) continue;
    begin = std::max(begin, done);
    // Whole characters only, so the text stays well-formed.
    while (begin > done && isContinuationByte(text[begin])) --begin;
    while (end < text.size() && isContinuationByte(text[end])) ++end;
    out.append(text, done, begin - done);
    out += "[redacted]";
    done = end;
  }
  out.append(text, done, std::string::npos);
  return out;
}

std::string sanitized(std::string_view text, std::string_view secret) {
  return redactingSecret(repairUtf8(text), secret);
}

}  // namespace velta
