#include "safety/shell_rules.h"

#include "safety/shell_lexer.h"

namespace velta::ShellCommandAnalyzer {

namespace {

std::vector<std::string_view> patternWords(std::string_view pattern) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t space = pattern.find(' ', i);
    if (space == std::string_view::npos) space = pattern.size();
    if (space > i) words.push_back(pattern.substr(i, space - i));
    i = space + 1;
  }
  return words;
}

template <typename SameName>
std::optional<StoredPolicyRule> firstMatch(const std::vector<std::string>& tokens,
                                           const std::vector<StoredPolicyRule>& rules,
                                           std::string_view kind, SameName sameName) {
  for (const auto& rule : rules) {
    if (rule.kind != kind) continue;
    auto words = patternWords(rule.pattern);
    if (words.empty() || tokens.size() < words.size()) continue;
    bool matches = sameName(tokens[0], words[0]);
    for (size_t k = 1; matches && k < words.size(); ++k) matches = tokens[k] == words[k];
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

}  // namespace velta::ShellCommandAnalyzer
