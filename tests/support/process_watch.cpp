#include "support/process_watch.h"

#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/process_signal.h"

namespace velta::testing {

namespace {
constexpr std::chrono::milliseconds kPollInterval{20};
}  // namespace

bool processGone(pid_t pid) {
  if (!signalProcess(pid, 0)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  // The state letter follows the command name, which ends at the last ')'.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

bool processGoneWithin(pid_t pid, std::chrono::seconds limit) {
  return waitUntil([pid] { return processGone(pid); }, limit);
}

bool waitForFile(const std::filesystem::path& file, std::chrono::seconds limit) {
  return waitUntil(
      [&] {
        std::error_code ignored;
        return std::filesystem::file_size(file, ignored) > 0 && !ignored;
      },
      limit);
}

}  // namespace velta::testing
