#include "platform/os_name.h"

#include <fstream>
#include <sstream>

namespace velta {

std::string prettyNameOfOsRelease(std::string_view text) {
  constexpr std::string_view key = "PRETTY_NAME=";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

const std::string& operatingSystemName() {
  static const std::string name = [] {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
      std::ifstream file(path);
      if (!file) continue;
      std::stringstream text;
      text << file.rdbuf();
      std::string pretty = prettyNameOfOsRelease(text.str());
      if (!pretty.empty()) return pretty;
    }
    return std::string("Linux");
  }();
  return name;
}

}  // namespace velta
