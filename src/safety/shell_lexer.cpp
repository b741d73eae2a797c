#include "safety/shell_lexer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string_view>
#include <unordered_set>

#include "platform/text.h"

// The scanners below walk bytes. Every character they look for is ASCII, and no byte of a
// multi-byte UTF-8 sequence is ASCII, so this is the same as walking Unicode scalars; ill-formed
// UTF-8 needs no special case.

namespace velta::ShellCommandAnalyzer {

namespace {

// Commands that only run another command.
bool isStrippableWrapper(std::string_view name) {
  static constexpr std::array<std::string_view, 9> wrappers{
      "env", "nohup", "time", "nice", "command", "builtin", "xargs", "caffeinate", "stdbuf"};
  for (auto w : wrappers) {
    if (w == name) return true;
  }
  return false;
}

// A letter, a digit in the wide sense, or a combining mark (which extends the letter before it).
bool isNameCharacter(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
  return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

bool isAssignment(std::string_view word) {
  size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0 || word[0] == '-') return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
  int32_t i = 0;
  const auto end = int32_t(equals);
  while (i < end) {
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
    if (c < 0 || !isNameCharacter(c)) return false;
  }
  return true;
}

}  // namespace

std::vector<Pipeline> splitIntoPipelines(std::string_view s) {
  std::vector<Pipeline> result;
  Pipeline pipeline;
  std::string text;
  bool inSingle = false;
  bool inDouble = false;
  char previous = 0;

  auto endSegment = [&] {
    std::string trimmed = trimWhitespaceAndNewlines(text);
    if (!trimmed.empty()) pipeline.segments.push_back(std::move(trimmed));
    text.clear();
  };
  auto endPipeline = [&] {
    endSegment();
    if (!pipeline.segments.empty()) {
      result.push_back(std::move(pipeline));
      pipeline = {};
    }
  };

  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (inSingle) {
      text += c;
      if (c == '\'') inSingle = false;
    } else if (inDouble) {
      text += c;
      if (c == '\\') {
        // The escaped character neither ends the quotes nor becomes the previous one.
        if (i + 1 < n) text += s[++i];
      } else if (c == '"') {
        inDouble = false;
      }
    } else {
      switch (c) {
        case '\'':
          text += c;
          inSingle = true;
          break;
        case '"':
          text += c;
          inDouble = true;
          break;
        case '\\':
          text += c;
          if (i + 1 < n) text += s[++i];
          break;
        case '&':
          if (previous == '>' || previous == '<') {  // «2>&1», «<&3»
            text += c;
            break;
          }
          endPipeline();
          if (i + 1 < n && s[i + 1] != '&') {
            // A single "&" runs the command in the background; what follows starts afresh.
            previous = c;
            ++i;
            continue;
          }
          ++i;  // «&&», or "&" at the end
          break;
        case '|':
          if (i + 1 < n && s[i + 1] == '|') {
            endPipeline();
            ++i;
          } else if (i + 1 < n && s[i + 1] == '&') {
            endSegment();
            ++i;
          } else {
            endSegment();
            previous = c;
            ++i;
            continue;
          }
          break;
        case ';':
        case '\n':
          endPipeline();
          break;
        default:
          text += c;
      }
    }
    previous = c;
    ++i;
  }
  endPipeline();
  return result;
}

std::vector<std::string> tokenize(std::string_view segment) {
  std::vector<std::string> words;
  std::string word;
  bool inSingle = false;
  bool inDouble = false;
  bool quoted = false;
  for (char c : segment) {
    if (inSingle) {
      if (c == '\'') {
        inSingle = false;
      } else {
        word += c;
      }
    } else if (inDouble) {
      if (c == '"') {
        inDouble = false;
      } else {
        word += c;
      }
    } else if (c == '\'') {
      inSingle = quoted = true;
    } else if (c == '"') {
      inDouble = quoted = true;
    } else if (c == ' ' || c == '\t') {
      if (!word.empty() || quoted) words.push_back(std::move(word));
      word.clear();
      quoted = false;
    } else {
      word += c;
    }
  }
  if (!word.empty() || quoted) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> stripWrappers(std::vector<std::string> words) {
  size_t first = 0;
  while (first < words.size()) {
    const std::string& word = words[first];
    if (isAssignment(word)) {
      ++first;
    } else if (isStrippableWrapper(commandName(word))) {
      ++first;
      while (first < words.size() && words[first].starts_with('-')) ++first;
    } else {
      break;
    }
  }
  words.erase(words.begin(), words.begin() + ptrdiff_t(first));
  return words;
}

std::vector<std::string> extractCommandSubstitutions(std::string_view s) {
  std::vector<std::string> bodies;
  auto add = [&](std::string_view body) {
    std::string trimmed = trimWhitespace(body);
    if (!trimmed.empty()) bodies.push_back(std::move(trimmed));
  };
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (s[i] == '$' && i + 1 < n && s[i + 1] == '(') {
      size_t start = i + 2;
      size_t j = start;
      int64_t depth = 1;
      for (; j < n; ++j) {
        if (s[j] == '(') {
          ++depth;
        } else if (s[j] == ')' && --depth == 0) {
          break;
        }
      }
      add(s.substr(start, j - start));
      i = j + 1;
    } else if (s[i] == '`') {
      size_t end = s.find('`', i + 1);
      if (end == std::string_view::npos) end = n;
      add(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      ++i;
    }
  }
  return bodies;
}

std::optional<std::string> redirectionTarget(std::string_view s) {
  bool inSingle = false;
  bool inDouble = false;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
      ++i;
      continue;
    }
    if (c == '"' && !inSingle) {
      inDouble = !inDouble;
      ++i;
      continue;
    }
    if (c != '>' || inSingle || inDouble) {
      ++i;
      continue;
    }
    size_t j = (i + 1 < n && s[i + 1] == '>') ? i + 2 : i + 1;
    if (j >= n) return std::nullopt;
    if (s[j] == '&') {  // a descriptor duplication: «>&2», «2>&1»
      i = j + 1;
      continue;
    }
    while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
    size_t end = j;
    while (end < n && s[end] != ' ' && s[end] != '\t' && s[end] != ';' && s[end] != '|' &&
           s[end] != '&') {
      ++end;
    }
    std::string_view target = s.substr(j, end - j);
    while (!target.empty() && (target.front() == '\'' || target.front() == '"')) target.remove_prefix(1);
    while (!target.empty() && (target.back() == '\'' || target.back() == '"')) target.remove_suffix(1);
    if (target.empty()) return std::nullopt;
    return std::string(target);
  }
  return std::nullopt;
}

std::string commandName(std::string_view word) {
  std::string name;
  name.reserve(word.size());
  for (char c : word) {
    if (c != '\\') name += c;
  }
  // The last path component, as a file manager names it: trailing slashes do not count.
  size_t end = name.find_last_not_of('/');
  if (end == std::string::npos) return name.empty() ? name : std::string("/");
  name.resize(end + 1);
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool namesCommandByPath(std::string_view word) { return word.find('/') != std::string_view::npos; }

}  // namespace velta::ShellCommandAnalyzer
