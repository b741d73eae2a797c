/*
 * Keeps a single interpreter path for the process behind a mutex. The getter returns a copy made
 * under the lock, so a later set does not reach a path a caller already holds.
 */
#include "tools/applescript_config.h"

#include <mutex>

#include "platform/host_system.h"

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

bool appleScriptInterpreterExists() { return isExecutableFile(appleScriptInterpreterPath()); }

}  // namespace velta
