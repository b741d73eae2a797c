#include "platform/taken_environment.h"

#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace velta {

namespace {

// Written once before any other thread exists, only read afterwards.
std::map<std::string, std::string, std::less<>>& taken() {
  static std::map<std::string, std::string, std::less<>> values;
  return values;
}

}  // namespace

void takeEnvironmentVariables(const std::vector<std::string_view>& names) {
  for (std::string_view name : names) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      char* text = *entry;
      if (std::strncmp(text, name.data(), name.size()) != 0 || text[name.size()] != '=') continue;
      char* value = text + name.size() + 1;
      taken().try_emplace(std::string(name), value);  // the first, as getenv would give it
      // In place: these bytes are what /proc/<pid>/environ shows for as long as the process lives.
      std::memset(value, 0, std::strlen(value));
    }
    ::unsetenv(std::string(name).c_str());
  }
}

std::optional<std::string> takenEnvironmentVariable(std::string_view name) {
  auto found = taken().find(name);
  if (found == taken().end()) return std::nullopt;
  return found->second;
}

}  // namespace velta
