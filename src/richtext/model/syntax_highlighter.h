// Table-driven highlighting of fenced code: eleven language profiles under forty-one names and one
// tokenizer over grapheme clusters. The result is runs of token classes; the view gives each class
// its theme colour when it paints (plain takes the base colour). Never fails; safe from any
// thread. Results are cached process-wide, keyed by the code itself, the language and the base
// colour's token name; empty code and languages without a profile are not cached.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

enum class TokenClass { plain, keyword, string, comment, number, type, functionCall, property, attribute };

std::string_view tokenClassName(TokenClass token);

struct HighlightRun {
  std::string text;
  TokenClass token = TokenClass::plain;
  bool operator==(const HighlightRun&) const = default;
};

namespace SyntaxHighlighter {

inline constexpr size_t kCacheLimit = 129;

std::vector<HighlightRun> highlight(std::string_view code, const std::optional<std::string>& language,
                                    std::string_view baseColor);

// Whether the fence language selects a profile (trimmed of spaces and tabs, lower-cased).
bool hasProfile(const std::optional<std::string>& language);

// Every registered language name.
std::vector<std::string> languageNames();

size_t cachedEntryCount();
void clearCache();

}  // namespace SyntaxHighlighter

}  // namespace velta
