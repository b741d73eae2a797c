// What the tests of a contained command's later places share: whether this kernel holds the view
// they judge, and one shell word for any text.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "exec/kernel/containment.h"

namespace velta::testing {

// Landlock, the filter, mount and pid namespaces: all `limit` leans on, whether or not the
// containment is switched off (tests that must then fail ask this).
inline bool kernelHoldsView(ExecutionLimit limit = ExecutionLimit::workspace) {
  const KernelSupport& kernel = kernelSupport();
  return kernel.landlockAbi > 0 && kernel.seccomp && kernel.mountNamespaces && kernel.pidNamespaces &&
         !containmentGap(limit);
}

// The same, and the containment on: tests that judge the view skip without it.
inline bool viewHeld() { return !containmentSwitchedOff() && kernelHoldsView(); }

// One shell word, whatever it holds.
inline std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
inline std::string shellWord(const std::filesystem::path& path) { return shellWord(path.native()); }

#ifdef VELTA_ORACLE_SHELL
// The program as a process of its own (the oracle's shell, what the shell tool runs), running the
// line in `lineFile` under the workspace limit in `workspace` with `home` as its home, once its
// command has said "started": its pid, and what it said up to there in `said`.
inline pid_t programThatStarted(const std::filesystem::path& home, const std::filesystem::path& workspace,
                                const std::filesystem::path& lineFile, std::string& said) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t program = ::fork();
  if (program < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return -1;
  }
  if (program == 0) {
    ::dup2(out[1], 1);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(VELTA_ORACLE_SHELL, VELTA_ORACLE_SHELL, "workspace", workspace.c_str(), "60", lineFile.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[256];
  for (ssize_t n; said.find("started") == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, size_t(n));
  }
  ::close(out[0]);
  return program;
}
#endif

}  // namespace velta::testing
