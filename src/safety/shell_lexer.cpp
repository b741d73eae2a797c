#include "safety/shell_lexer.h"

#include <string_view>

#include "platform/text.h"

// The scanners below walk bytes. Every character they look for is ASCII, and no byte of a
// multi-byte UTF-8 sequence is ASCII, so this is the same as walking Unicode scalars; ill-formed
// UTF-8 needs no special case.

namespace velta::ShellCommandAnalyzer {

namespace {

// The index of the ")" that closes a parenthesis opened just before `start`, or the end.
size_t closingParenthesis(std::string_view s, size_t start) {
  int64_t depth = 1;
  for (size_t j = start; j < s.size(); ++j) {
    if (s[j] == '(') {
      ++depth;
    } else if (s[j] == ')' && --depth == 0) {
      return j;
    }
  }
  return s.size();
}

// The last path component, as a file manager names it: trailing slashes do not count.
std::string_view lastComponent(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? path : std::string_view("/");
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<Substitution> findSubstitutions(std::string_view s) {
  std::vector<Substitution> found;
  auto add = [&](std::string_view body, Substitution::Kind kind) {
    std::string trimmed = trimWhitespace(body);
    if (!trimmed.empty()) found.push_back({std::move(trimmed), kind});
  };
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if ((c == '$' || c == '<' || c == '>') && i + 1 < n && s[i + 1] == '(') {
      size_t start = i + 2;
      size_t end = closingParenthesis(s, start);
      std::string_view body = s.substr(start, end - start);
      if (c == '$' && body.starts_with('(') && body.ends_with(')') && body.size() >= 2 &&
          closingParenthesis(body, 1) == body.size() - 1) {
        add(body.substr(1, body.size() - 2), Substitution::Kind::arithmetic);
      } else {
        add(body, c == '$'   ? Substitution::Kind::command
                  : c == '<' ? Substitution::Kind::processInput
                             : Substitution::Kind::processOutput);
      }
      i = end + 1;
    } else if (c == '`') {
      size_t end = s.find('`', i + 1);
      if (end == std::string_view::npos) end = n;
      add(s.substr(i + 1, end - i - 1), Substitution::Kind::command);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return found;
}

std::string commandName(std::string_view word) {
  // Mostly without a backslash: the name is a piece of the word, copied once.
  if (word.find('\\') == std::string_view::npos) return std::string(lastComponent(word));
  std::string name;
  name.reserve(word.size());
  for (char c : word) {
    if (c != '\\') name += c;
  }
  return std::string(lastComponent(name));
}

bool namesCommandByPath(std::string_view word) { return word.find('/') != std::string_view::npos; }

std::string joinedWords(std::span<const std::string> words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace velta::ShellCommandAnalyzer
