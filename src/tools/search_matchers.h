// The matchers of file search. LineMatcher tests the lines of a text against the model's pattern:
// an ICU regular expression (case-sensitive, one line at a time), or, when the pattern does not
// compile, a plain substring. A pattern without any special character is searched as the
// substring it stands for across the whole text at once, which finds the same lines much faster.
// GlobMatcher tests a file name against a glob ("*" any run, "?" one character, all else literal,
// letter case ignored, the whole name).
//
// Thread rule: one owner at a time (each search makes its own). LineMatcher throws ToolCancelled
// when its stop token is requested during a long expression match; nothing else throws.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace velta {

class LineMatcher {
 public:
  LineMatcher(std::string_view pattern, std::stop_token stop);
  ~LineMatcher();
  LineMatcher(const LineMatcher&) = delete;
  LineMatcher& operator=(const LineMatcher&) = delete;

  // Whether the pattern compiled as an expression.
  bool isRegex() const { return compiled_; }

  // Calls `onMatch(lineNumber, line)` (numbered from 1, without the line feed) for each matching
  // line of `text` in order, until it returns false. Lines are split at line feeds only.
  void forEachMatch(std::string_view text, const std::function<bool(size_t, std::string_view)>& onMatch);

 private:
  struct Expression;  // the compiled expression, when matching needs one

  void forEachLiteralMatch(std::string_view text, const std::function<bool(size_t, std::string_view)>& onMatch) const;
  bool lineMatches(std::string_view line);

  std::string literal_;
  bool compiled_ = false;
  std::stop_token stop_;
  std::unique_ptr<Expression> expression_;  // null in literal mode
};

class GlobMatcher {
 public:
  explicit GlobMatcher(std::string_view glob);
  ~GlobMatcher();
  GlobMatcher(const GlobMatcher&) = delete;
  GlobMatcher& operator=(const GlobMatcher&) = delete;

  // False for every name when the glob's expression does not compile.
  bool matches(std::string_view name);

 private:
  struct Expression;
  std::unique_ptr<Expression> expression_;  // null when the glob's expression does not compile
};

}  // namespace velta
