#include "safety/shell_rules.h"

#include "safety/command_tables.h"
#include "safety/shell_lexer.h"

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
  if (tokens.empty()) return {};
  if (tokens.size() == 1 || tokens[1].starts_with('-')) return tokens[0];
  return tokens[0] + " " + tokens[1];
}

std::optional<std::string> rememberablePattern(const std::vector<std::string>& tokens) {
  std::string pattern = rememberPattern(tokens);
  bool bare = pattern.find(' ') == std::string::npos;
  if (bare && !tokens.empty() && tables::reachesBeyondOneUse(commandName(tokens.front()))) return std::nullopt;
  return pattern;
}

}  // namespace velta::ShellCommandAnalyzer
