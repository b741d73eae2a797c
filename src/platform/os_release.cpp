#include "platform/os_release.h"

#include <sstream>

#include "platform/file_access.h"
#include "platform/text.h"

namespace velta {

namespace {

// A value as os-release writes it: bare, or in single or double quotes with backslash escapes.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

const std::vector<std::filesystem::path>& defaultOSReleaseFiles() {
  static const std::vector<std::filesystem::path> files{"/etc/os-release", "/usr/lib/os-release"};
  return files;
}

std::string operatingSystemName(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::string contents;
    try {
      contents = readWholeFile(file);
    } catch (const std::exception&) {
      continue;
    }
    std::string prettyName;
    std::string name;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
      auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = trimWhitespace(line.substr(0, equals));
      std::string value = trimWhitespace(unquote(trimWhitespace(line.substr(equals + 1))));
      if (key == "PRETTY_NAME") prettyName = value;
      if (key == "NAME") name = value;
    }
    if (!prettyName.empty()) return prettyName;
    if (!name.empty()) return name;
  }
  return "Linux";
}

}  // namespace velta
