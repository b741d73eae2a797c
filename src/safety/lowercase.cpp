/*
 * Lower-cases UTF-8 by decoding to UTF-16, applying ICU's root-locale rules and encoding back,
 * whatever the process's locale.
 */
#include "safety/lowercase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velta {

std::string lowercased(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace velta
