#include "exec/process_group.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_signal.h"

namespace velta {

namespace {

// Reads the state letter and the process group of /proc/<pid>/stat; false when it is gone.
bool readStat(const char* pid, char& state, long& group) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[1024];
  bool ok = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!ok) return false;
  // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
  const char* close = std::strrchr(line, ')');
  if (close == nullptr) return false;
  int parent;
  return std::sscanf(close + 1, " %c %d %ld", &state, &parent, &group) == 3;
}

}  // namespace

bool processGroupHasLiveMembers(pid_t group) {
  if (!isSignallablePid(group)) return false;
  if (!signalProcessGroup(group, 0) && errno == ESRCH) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool live = false;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char state;
    long memberGroup;
    if (readStat(entry->d_name, state, memberGroup) && memberGroup == group && state != 'Z' &&
        state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(proc);
  return live;
}

}  // namespace velta
