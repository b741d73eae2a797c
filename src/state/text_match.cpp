#include "state/text_match.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>


namespace velta {

LocalizedTextMatcher::LocalizedTextMatcher(std::string_view needle, std::string_view localeName) {
  icu::Locale locale = localeName.empty() ? icu::Locale::getDefault()
                                          : icu::Locale(std::string(localeName).c_str());
  std::string_view language = locale.getLanguage();
  turkic_ = language == "tr" || language == "az";
  fold(needle, needle_);
}

void LocalizedTextMatcher::fold(std::string_view text, std::string& out) const {
  out.clear();
  out.reserve(text.size());
  const uint32_t options = turkic_ ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  size_t i = 0;
  while (i < text.size()) {
    // Most text is ASCII: fold it byte by byte and hand only the other runs to ICU.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') {
        if (turkic_ && c == 'I') {
          out += "\u0131";
        } else {
          out += char(c - 'A' + 'a');
        }
      } else {
        out += char(c);
      }
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    icu::UnicodeString run =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data() + i, int32_t(end - i)));
    run.foldCase(options);
    run.toUTF8String(out);
    i = end;
  }
}

bool LocalizedTextMatcher::foundIn(std::string_view haystack) {
  if (needle_.empty()) return true;
  fold(haystack, folded_);
  return std::string_view(folded_).find(needle_) != std::string_view::npos;
}

}  // namespace velta
