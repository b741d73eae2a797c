#include "platform/text_parts.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "platform/text.h"

namespace velta {

namespace {

bool isLetterOrNumber(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A character is kept when it starts with a letter or number and brings along nothing a file
// name must not hold (a slash, a dot, a control character...), only marks and joiners.
bool keepsWhole(std::string_view cluster) {
  int32_t i = 0;
  int32_t length = int32_t(cluster.size());
  bool first = true;
  while (i < length) {
    UChar32 c;
    U8_NEXT(cluster.data(), i, length, c);
    if (c < 0) return false;
    if (first && !isLetterOrNumber(c)) return false;
    if (c < 0x80 && !isLetterOrNumber(c)) return false;
    first = false;
  }
  return !first;
}

}  // namespace

std::string graphemeSuffix(std::string_view text, size_t count) {
  if (count == 0) return {};
  std::vector<std::string_view> clusters = graphemeClusters(text);
  if (clusters.size() <= count) return std::string(text);
  const char* start = clusters[clusters.size() - count].data();
  return std::string(start, size_t(text.data() + text.size() - start));
}

std::string replaceNonAlphanumerics(std::string_view text, std::string_view replacement) {
  std::string out;
  for (std::string_view cluster : graphemeClusters(text)) {
    if (keepsWhole(cluster)) {
      out += cluster;
    } else {
      out += replacement;
    }
  }
  return out;
}

}  // namespace velta
