#include "safety/analysis/shell_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "safety/programs/command_tables.h"
#include "safety/shell/shell_lexer.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// The words of a rule's pattern, read one at a time without building a list.
class PatternWords {
 public:
  explicit PatternWords(std::string_view pattern) : rest_(pattern) {}

  std::optional<std::string_view> next() {
    size_t start = rest_.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest_.remove_prefix(start);
    std::string_view word = rest_.substr(0, rest_.find(' '));
    rest_.remove_prefix(word.size());
    return word;
  }

 private:
  std::string_view rest_;
};

template <typename SameName>
std::optional<StoredPolicyRule> firstMatch(const std::vector<std::string>& tokens,
                                           const std::vector<StoredPolicyRule>& rules,
                                           std::string_view kind, SameName sameName) {
  for (const auto& rule : rules) {
    if (rule.kind != kind) continue;
    PatternWords words(rule.pattern);
    std::optional<std::string_view> word = words.next();
    if (!word || tokens.empty() || !sameName(tokens[0], *word)) continue;
    bool matches = true;
    size_t k = 1;
    for (word = words.next(); matches && word; word = words.next(), ++k) {
      matches = k < tokens.size() && tokens[k] == *word;
    }
    if (matches) return rule;
  }
  return std::nullopt;
}

// Whether a word can stand in a pattern as itself: matching splits a pattern at spaces and drops
// empty pieces, so an empty word or one holding white space would come back as fewer or other
// words, and the rule would cover commands the approval never showed. Control characters are
// refused with them (they read as nothing or as a break on the card), and so is a word whose
// value the line sets when it runs («python3 $X» would also allow «X=-c python3 $X '…'»).
bool isWholeWord(std::string_view word) {
  if (word.empty() || word.find_first_of("$`") != std::string_view::npos) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
  const auto end = int32_t(word.size());
  for (int32_t i = 0; i < end;) {
    if (bytes[i] < 0x80) {
      if (bytes[i] <= 0x20 || bytes[i] == 0x7F) return false;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
    if (c >= 0 && (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR)) return false;
  }
  return true;
}

}  // namespace

std::optional<StoredPolicyRule> matchRule(const std::vector<std::string>& tokens,
                                          const std::vector<StoredPolicyRule>& rules,
                                          std::string_view kind) {
  return firstMatch(tokens, rules, kind,
                    [](std::string_view word, std::string_view piece) { return word == piece; });
}

std::optional<StoredPolicyRule> matchDenyRule(const std::vector<std::string>& tokens,
                                              const std::vector<StoredPolicyRule>& rules) {
  return firstMatch(tokens, rules, "bash", [](std::string_view word, std::string_view piece) {
    return commandName(word) == commandName(piece);
  });
}

std::string rememberPattern(const std::vector<std::string>& tokens) {
  if (tokens.empty() || !isWholeWord(tokens[0])) return {};
  if (tokens.size() == 1 || tokens[1].starts_with('-')) return tokens[0];
  if (!isWholeWord(tokens[1])) return {};
  return tokens[0] + " " + tokens[1];
}

std::optional<std::string> rememberablePattern(const std::vector<std::string>& tokens) {
  std::string pattern = rememberPattern(tokens);
  if (pattern.empty()) return std::nullopt;
  bool bare = pattern.size() == tokens.front().size();
  if (bare && tables::reachesBeyondOneUse(commandName(tokens.front()))) return std::nullopt;
  return pattern;
}

}  // namespace velta::ShellCommandAnalyzer
