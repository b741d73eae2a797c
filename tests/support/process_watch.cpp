#include "support/process_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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

pid_t processBelow(pid_t ancestor, const std::string& name, std::chrono::seconds limit, pid_t* group) {
  struct Process {
    pid_t parent = 0, group = 0;
    std::string name;
  };
  pid_t found = 0, foundGroup = 0;
  waitUntil(
      [&] {
        std::map<pid_t, Process> processes;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
          const std::string pid = entry.path().filename();
          if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
          // Read whole at once: the process may end meanwhile.
          const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          char buffer[1024];
          const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
          ::close(fd);
          if (n <= 0) continue;
          buffer[n] = 0;
          // "pid (name) state ppid pgrp …"
          const char* open = std::strchr(buffer, '(');
          const char* close = std::strrchr(buffer, ')');
          if (open == nullptr || close == nullptr || close < open) continue;
          Process process;
          process.name.assign(open + 1, close);
          char state;
          if (std::sscanf(close + 1, " %c %d %d", &state, &process.parent, &process.group) != 3) continue;
          if (state == 'Z' || state == 'X') continue;
          processes[pid_t(std::stol(pid))] = process;
        }
        for (const auto& [pid, process] : processes) {
          if (process.name != name) continue;
          for (pid_t up = process.parent; up > 0;) {
            if (up == ancestor) {
              found = pid;
              foundGroup = process.group;
              return true;
            }
            auto above = processes.find(up);
            up = above == processes.end() ? 0 : above->second.parent;
          }
        }
        return false;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  if (group != nullptr) *group = foundGroup;
  return found;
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
