// The fork-bomb test: a function that pipes into itself in the background.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "safety/analysis/shell_fork_bomb.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// Compiled once; null when the expression does not compile (then nothing is a fork bomb by it).
const icu::RegexPattern* selfPipingFunction() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"((\w+)\(\)\{\1\|\1&\};?)"), 0, parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return pattern.get();
}

bool isAsciiWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A match of «(\w+)\(\)\{\1\|\1&\}» has "(){" right after its name and the same name right
// after the "{", ended by "|". So each "(){" fixes the only text a match through it could be,
// and the expression is tried on that window alone, anchored: a search of the whole text would
// backtrack quadratically on long words.
bool hasSelfPipingFunction(std::string_view s, const icu::RegexPattern& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) return false;
  icu::UnicodeString window;  // outlives every use by the matcher
  for (size_t at = s.find("(){"); at != std::string_view::npos; at = s.find("(){", at + 1)) {
    size_t nameStart = at + 3;
    size_t nameEnd = nameStart;
    // Non-ASCII bytes may belong to word characters; the expression decides on them.
    while (nameEnd < s.size() && (isAsciiWordByte(uint8_t(s[nameEnd])) || uint8_t(s[nameEnd]) >= 0x80)) {
      ++nameEnd;
    }
    if (nameEnd == nameStart || nameEnd >= s.size() || s[nameEnd] != '|') continue;
    size_t length = nameEnd - nameStart;
    if (at < length) continue;
    size_t begin = at - length;
    window = icu::UnicodeString::fromUTF8(s.substr(begin, 3 * length + 6));
    matcher->reset(window);
    if (matcher->lookingAt(status) && U_SUCCESS(status)) return true;
    status = U_ZERO_ERROR;
  }
  return false;
}

}  // namespace

bool isForkBomb(std::string_view text) {
  // Every form below holds "(){" once blanks are dropped: no line without both brackets is one.
  if (text.find('(') == std::string_view::npos || text.find('{') == std::string_view::npos) return false;
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n') compact += c;
  }
  if (compact.find("(){") == std::string::npos) return false;  // every form below holds it
  if (compact.find(":(){:|:&};:") != std::string::npos) return true;
  if (compact.find("(){:|:&};") != std::string::npos) return true;
  const icu::RegexPattern* pattern = selfPipingFunction();
  return pattern != nullptr && hasSelfPipingFunction(compact, *pattern);
}

}  // namespace velta::ShellCommandAnalyzer
