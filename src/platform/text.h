// Text helpers over UTF-8 strings. Lengths and cuts count user-perceived characters (extended
// grapheme clusters, by ICU's rules) unless a name says bytes. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

bool isValidUtf8(std::string_view text);

// Length in bytes of the run of ASCII bytes (below 0x80) at the start of `text`; checked eight
// bytes at a time, since command output and source text are mostly ASCII.
size_t asciiRunLength(std::string_view text);

// Replaces every ill-formed sequence with U+FFFD (one per maximal invalid subpart), so the result
// is valid UTF-8 and valid text passes through unchanged.
std::string repairUtf8(std::string_view text);

// The text split at every line feed (the feeds dropped); a final line feed leaves an empty
// last line, and the empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text);

// `piece` written `count` times (nothing for a count below one): rules and box lines.
std::string repeated(std::string_view piece, int count);

// The value of the hex digit `c` (either case), or -1 for any other character.
int hexValue(char c);

// Number of grapheme clusters.
size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, size_t count);

// The grapheme clusters of `text`, in order, as views into it.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The text lower-cased by ICU's full case mapping: with the root locale's rules (the same on
// every machine), or with the user's own (Turkish dotted i and the like).
enum class CaseRules { root, userLocale };
std::string lowercased(std::string_view text, CaseRules rules = CaseRules::root);

// The text in Unicode normalization form C, so canonically equivalent texts become equal bytes
// (a precomposed letter and its letter-plus-combining-mark spelling alike).
std::string nfcNormalized(std::string_view text);

// Without leading and trailing spaces and tabs (general category Zs and U+0009).
std::string trimWhitespace(std::string_view text);

// Without leading and trailing white space and line breaks: Zs, Zl, Zp, U+0009-U+000D, U+0085.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Whether trimWhitespaceAndNewlines would leave nothing, without copying the text.
bool isOnlyWhitespaceAndNewlines(std::string_view text);

// `text` with every occurrence of `from` (when not empty) replaced by `to`, left to right.
std::string replacingAll(std::string text, std::string_view from, std::string_view to);

// Outside text made safe to keep or show: ill-formed UTF-8 repaired and `secret` taken out in
// every spelling redactingSecret() knows, so a vendor that echoes a key cannot leak it.
std::string sanitized(std::string_view text, std::string_view secret);

// `text` with every part that shows `secret`, an API key, replaced by "[redacted]", the rest
// kept: each run of at least kShortestRedactedRun consecutive characters of its secret part (the
// key after a vendor's fixed prefix such as "sk-ant-api03-", "sk-proj-", "xai-"), wherever it
// stands and however a vendor quotes it (as written; percent-encoded in either case; with JSON's
// or HTML's escapes; in standard or URL-safe base64 of a text holding it, such as ":key"), and a
// start of the key of at least that length that reaches past its prefix (a key cut short). A key
// whose secret part is shorter counts as all secret. An empty secret changes nothing.
inline constexpr size_t kShortestRedactedRun = 8;
std::string redactingSecret(std::string text, std::string_view secret);

}  // namespace velta
