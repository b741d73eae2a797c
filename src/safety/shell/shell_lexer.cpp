#include "safety/shell/shell_lexer.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/text.h"

// The scanners below walk bytes. Every character they look for is ASCII, and no byte of a
// multi-byte UTF-8 sequence is ASCII, so this is the same as walking Unicode scalars; ill-formed
// UTF-8 needs no special case.

namespace velta::ShellCommandAnalyzer {

namespace {

bool endsWord(std::string_view s, size_t at) {
  return at >= s.size() || std::string_view(" \t\n;&|()<>").find(s[at]) != std::string_view::npos;
}

bool startsWord(std::string_view s, size_t at) { return at == 0 || endsWord(s, at - 1); }

// Whether a word at `at` stands where a command starts, so that «case» there is the keyword.
bool commandPosition(std::string_view s, size_t at) {
  size_t end = s.find_last_not_of(" \t", at == 0 ? std::string_view::npos : at - 1);
  if (at == 0 || end == std::string_view::npos) return true;
  if (std::string_view(";&|(\n").find(s[end]) != std::string_view::npos) return true;
  size_t begin = s.find_last_of(" \t\n;&|(", end);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  const std::string_view before = s.substr(begin, end + 1 - begin);
  constexpr std::string_view kKeywords[] = {"then", "do", "else", "elif", "if", "while", "until", "{", "!", "time"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), before) != std::end(kKeywords);
}

// The index of the quote that closes the double-quoted text starting at `start` (just past its
// opening quote), or the end.
size_t closingDoubleQuote(std::string_view s, size_t start, int nesting);

// Substitutions nested deeper than this inside double quotes are taken to run to the end: more
// text judged, never less, and no stack spent on a hostile line.
constexpr int kMostNesting = 64;

// The index of the ")" that closes a parenthesis opened just before `start`, or the end. It reads
// as bash does: nothing inside quotes counts, and inside a case the ")" that ends a pattern
// closes nothing («$(case $x in a) rm …;; esac)» ends at the last parenthesis).
size_t closingParenthesis(std::string_view s, size_t start, int nesting = 0) {
  if (nesting > kMostNesting) return s.size();
  int64_t depth = 1;
  std::vector<int64_t> cases;  // the depth each open case was met at
  for (size_t j = start; j < s.size(); ++j) {
    const char c = s[j];
    if (c == '\\') {
      ++j;
    } else if (c == '\'' || c == '`') {
      size_t end = s.find(c, j + 1);
      if (end == std::string_view::npos) return s.size();
      j = end;
    } else if (c == '"') {
      j = closingDoubleQuote(s, j + 1, nesting);
      if (j >= s.size()) return s.size();
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (!cases.empty() && cases.back() == depth) continue;  // a pattern's end
      if (--depth == 0) return j;
    } else if (startsWord(s, j) && s.compare(j, 4, "case") == 0 && endsWord(s, j + 4) && commandPosition(s, j)) {
      cases.push_back(depth);
      j += 3;
    } else if (startsWord(s, j) && s.compare(j, 4, "esac") == 0 && endsWord(s, j + 4)) {
      if (!cases.empty() && cases.back() == depth) cases.pop_back();
      j += 3;
    }
  }
  return s.size();
}

size_t closingDoubleQuote(std::string_view s, size_t start, int nesting) {
  for (size_t j = start; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '"') {
      return j;
    } else if (s[j] == '$' && j + 1 < s.size() && s[j + 1] == '(') {
      j = closingParenthesis(s, j + 2, nesting + 1);
    } else if (s[j] == '`') {
      size_t tick = s.find('`', j + 1);
      if (tick == std::string_view::npos) return s.size();
      j = tick;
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
  std::remove_copy(word.begin(), word.end(), std::back_inserter(name), '\\');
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
