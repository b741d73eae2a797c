// What the tests of a contained command's later places share: whether this kernel holds the view
// they judge, and one shell word for any text.
#pragma once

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

}  // namespace velta::testing
