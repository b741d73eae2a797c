// A test that needs what this kernel or machine lacks (a namespace, Landlock, a filter, keyrings,
// room for processes): skipped with the reason where a person runs it, but failed with the reason
// under CI (CI=true), so a CI machine without it never passes in silence. A run that withholds it
// on purpose (no_namespaces, an older Landlock) sets VELTA_KERNEL_WITHHELD, and skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "exec/kernel/containment.h"

namespace velta::testing {

// What this kernel lacks of what the contained tests lean on, for `limit`, in one line.
inline std::string kernelLacking(ExecutionLimit limit) {
  const KernelSupport& kernel = kernelSupport();
  std::string missing;
  auto add = [&](bool present, const char* what) {
    if (!present) missing += (missing.empty() ? "no " : ", no ") + std::string(what);
  };
  add(!containmentSwitchedOff(), "containment (switched off)");
  add(kernel.landlockAbi > 0, "Landlock");
  add(kernel.seccomp && kernel.filterArchitecture, "a seccomp filter for this architecture");
  add(kernel.pidNamespaces, "pid namespaces");
  add(kernel.mountNamespaces, "mount namespaces");
  std::string said = "this kernel cannot hold the limit " + std::string(limitName(limit));
  if (!missing.empty()) said += ": " + missing;
  if (auto gap = containmentGap(limit)) said += "; " + *gap;
  return said;
}

inline bool lackingFails() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true" && std::getenv("VELTA_KERNEL_WITHHELD") == nullptr;
}

}  // namespace velta::testing

// Ends the test here: a skip, or under CI a failure, saying `what` is missing.
#define SKIP_WHERE_LACKING(what)                                                          \
  do {                                                                                    \
    const std::string velta_lacking = (what);                                             \
    if (::velta::testing::lackingFails()) {                                               \
      FAIL() << "this machine lacks what the test needs (CI=true): " << velta_lacking;    \
    }                                                                                     \
    GTEST_SKIP() << velta_lacking;                                                        \
  } while (0)
