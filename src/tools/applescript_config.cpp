#include "tools/applescript_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace velta {

namespace {

std::mutex& pathMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by mutex.
std::filesystem::path& configuredPath() {
  static std::filesystem::path path = kDefaultAppleScriptInterpreterPath;
  return path;
}

}  // namespace

std::filesystem::path appleScriptInterpreterPath() {
  std::lock_guard lock(pathMutex());
  return configuredPath();
}

void setAppleScriptInterpreterPath(std::filesystem::path path) {
  std::lock_guard lock(pathMutex());
  configuredPath() = std::move(path);
}

bool appleScriptInterpreterExists() {
  std::filesystem::path path = appleScriptInterpreterPath();
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace velta
