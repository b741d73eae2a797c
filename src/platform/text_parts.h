// More text helpers over UTF-8 strings, counting user-perceived characters (grapheme clusters)
// as text.h does. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velta {

// The last `count` grapheme clusters (the whole text when it has fewer).
std::string graphemeSuffix(std::string_view text, size_t count);

// Every character whose first code point is neither a letter (Unicode Alphabetic) nor a number
// (any Unicode numeric type), or that carries ASCII punctuation or a control character in it,
// becomes `replacement`; letters and numbers stay. Suits parts of file names.
std::string replaceNonAlphanumerics(std::string_view text, std::string_view replacement);

}  // namespace velta
