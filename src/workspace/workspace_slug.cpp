#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "workspace/workspace_manager.h"

namespace velta {

std::string WorkspaceManager::slug(std::string_view title) {
  constexpr size_t kLongest = 40;
  icu::UnicodeString lower =
      icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), int32_t(title.size()))).toLower(icu::Locale::getRoot());
  std::string out;
  bool afterSeparator = true;  // so the result never starts with "-"
  for (int32_t i = 0; i < lower.length() && out.size() < kLongest; i = lower.moveIndex32(i, 1)) {
    UChar32 c = lower.char32At(i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(char(c));
      afterSeparator = false;
    } else if (!afterSeparator) {
      out.push_back('-');
      afterSeparator = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "task" : out;
}

}  // namespace velta
