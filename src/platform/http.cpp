#include "platform/http.h"

#include <algorithm>
#include <cctype>

namespace velta {

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  auto sameName = [&](const std::string& other) {
    return std::equal(other.begin(), other.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (sameName(it->name)) return it->value;
  }
  return std::nullopt;
}

}  // namespace velta
