#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velta {

namespace {

std::filesystem::path absoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

std::filesystem::path homeDirectory() {
  if (auto home = absoluteFromEnv("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return "/";
}

std::filesystem::path dataHomeDirectory() {
  if (auto data = absoluteFromEnv("XDG_DATA_HOME"); !data.empty()) return data;
  return homeDirectory() / ".local" / "share";
}

std::filesystem::path applicationDataDirectory() { return dataHomeDirectory() / "VeltaAgent"; }

std::filesystem::path temporaryDirectory() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && value[0] != '\0') return value;
  return "/tmp";
}

}  // namespace velta
