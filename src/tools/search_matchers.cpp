#include "tools/search_matchers.h"

#include <string.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>

#include "tools/tool.h"

namespace velta {

namespace {

constexpr std::string_view kRegexSpecials = "\\^$.|?*+()[]{}";

bool hasRegexSpecials(std::string_view pattern) {
  return pattern.find_first_of(kRegexSpecials) != std::string_view::npos;
}

// Asked by ICU every so often during a long match; false stops it.
UBool keepMatching(const void* context, int32_t) {
  return !static_cast<const std::stop_token*>(context)->stop_requested();
}

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

}  // namespace

struct LineMatcher::Expression {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::unique_ptr<icu::RegexMatcher> matcher;  // declared after the pattern it uses
  UText* text = nullptr;                       // reused for every line

  ~Expression() {
    matcher.reset();
    if (text) utext_close(text);
  }
};

struct GlobMatcher::Expression {
  std::unique_ptr<icu::RegexMatcher> matcher;
  icu::UnicodeString name;  // the matcher's input, kept while it refers to it
};

LineMatcher::LineMatcher(std::string_view pattern, std::stop_token stop) : literal_(pattern), stop_(std::move(stop)) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  auto expression = std::make_unique<Expression>();
  expression->pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern), 0, parseError, status));
  compiled_ = U_SUCCESS(status) && expression->pattern;
  // Without special characters an expression matches exactly its own text.
  if (!compiled_ || !hasRegexSpecials(pattern)) return;
  expression->matcher.reset(expression->pattern->matcher(status));
  if (U_FAILURE(status) || !expression->matcher) return;
  expression->matcher->setMatchCallback(keepMatching, &stop_, status);
  expression_ = std::move(expression);
}

LineMatcher::~LineMatcher() = default;

void LineMatcher::forEachMatch(std::string_view text, const std::function<bool(size_t, std::string_view)>& onMatch) {
  if (!expression_) {
    forEachLiteralMatch(text, onMatch);
    return;
  }
  size_t number = 1;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (lineMatches(line) && !onMatch(number, line)) return;
    if (end == std::string_view::npos) return;
    start = end + 1;
    ++number;
  }
}

void LineMatcher::forEachLiteralMatch(std::string_view text,
                                      const std::function<bool(size_t, std::string_view)>& onMatch) const {
  // A line never holds a line feed, so such a pattern matches nothing.
  if (literal_.empty() || literal_.find('\n') != std::string::npos) return;
  size_t number = 1;
  size_t counted = 0;  // line feeds before this offset are in `number`
  size_t from = 0;
  while (from <= text.size()) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, literal_.data(), literal_.size());
    if (hit == nullptr) return;
    size_t at = size_t(static_cast<const char*>(hit) - text.data());
    size_t lineStart = text.rfind('\n', at);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    number += size_t(std::count(text.data() + counted, text.data() + lineStart, '\n'));
    counted = lineStart;
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    if (!onMatch(number, text.substr(lineStart, lineEnd - lineStart))) return;
    from = lineEnd + 1;
  }
}

bool LineMatcher::lineMatches(std::string_view line) {
  UErrorCode status = U_ZERO_ERROR;
  Expression& e = *expression_;
  e.text = utext_openUTF8(e.text, line.data(), int64_t(line.size()), &status);
  if (U_FAILURE(status)) return false;
  e.matcher->reset(e.text);
  bool found = e.matcher->find(status);
  if (status == U_REGEX_STOPPED_BY_CALLER || stop_.stop_requested()) throw ToolCancelled();
  // A match that runs out of its stack or time counts as no match.
  return U_SUCCESS(status) && found;
}

GlobMatcher::GlobMatcher(std::string_view glob) {
  std::string expression = "^";
  for (char c : glob) {
    if (c == '*') {
      expression += ".*";
    } else if (c == '?') {
      expression += '.';
    } else {
      if (kRegexSpecials.find(c) != std::string_view::npos) expression += '\\';
      expression += c;
    }
  }
  expression += '$';
  UErrorCode status = U_ZERO_ERROR;
  auto matcher = std::make_unique<icu::RegexMatcher>(fromUtf8(expression), UREGEX_CASE_INSENSITIVE, status);
  if (U_SUCCESS(status)) expression_.reset(new Expression{std::move(matcher), {}});
}

GlobMatcher::~GlobMatcher() = default;

bool GlobMatcher::matches(std::string_view name) {
  if (!expression_) return false;
  expression_->name = fromUtf8(name);
  expression_->matcher->reset(expression_->name);
  UErrorCode status = U_ZERO_ERROR;
  return expression_->matcher->find(status) && U_SUCCESS(status);
}

}  // namespace velta
