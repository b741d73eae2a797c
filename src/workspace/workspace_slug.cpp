#include <unicode/utf8.h>

#include "platform/text.h"
#include "workspace/workspace_manager.h"

namespace velta {

std::string WorkspaceManager::slug(std::string_view title) {
  constexpr size_t kLongest = 40;
  const std::string lower = lowercased(title);
  std::string out;
  bool afterSeparator = true;  // so the result never starts with "-"
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto end = int32_t(lower.size());
  for (int32_t i = 0; i < end && out.size() < kLongest;) {
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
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
