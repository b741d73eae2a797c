// The two sides of the tests of what a contained command leaves for later: the user's own shell,
// outside every limit, with their git and no settings but theirs; and a line under the workspace
// limit, everything it left running then ended by itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "contained_scene.h"
#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "support/test_support.h"

namespace velta::testing {

// The workspace limit runs here, with or without mount namespaces.
inline bool workspaceLimitRuns() {
  const KernelSupport& kernel = kernelSupport();
  return !containmentSwitchedOff() && kernel.landlockAbi > 0 && kernel.seccomp && kernel.filterArchitecture;
}

// `command` by the user's own shell in `workspace`, with `home` and what `exported` adds
// ("NAME=value"); its exit status.
inline int asTheUser(const std::filesystem::path& workspace, const std::filesystem::path& home,
                     const std::string& command, const std::vector<std::string>& exported = {}) {
  std::string exports;
  for (const auto& entry : exported) exports += " " + shellWord(entry);
  const std::string line = "cd " + shellWord(workspace.native()) + " && env -i PATH=\"$PATH\" HOME=" +
                           shellWord(home.native()) + exports +
                           " GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 GIT_AUTHOR_NAME=Ada "
                           "GIT_AUTHOR_EMAIL=ada@example.org GIT_COMMITTER_NAME=Ada "
                           "GIT_COMMITTER_EMAIL=ada@example.org bash -c " +
                           shellWord(command) + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

// Fills `workspace` with a copy of the repository `make` makes (run once in a folder holding
// notes.txt, "one"): cases make hundreds of them, git took about 60 ms for each, and a repository
// holds no path of its own.
inline void copyMadeRepository(const std::filesystem::path& workspace, const std::string& make) {
  static std::map<std::string, std::filesystem::path> made;  // by the command that made it
  auto it = made.find(make);
  if (it == made.end()) {
    const std::filesystem::path first = makeTempFolder("made-repository");
    writeFile(first / "notes.txt", "one\n");
    if (asTheUser(first, makeTempFolder("made-repository-home"), make) != 0) {
      throw std::runtime_error("the repository could not be made: " + make);
    }
    it = made.emplace(make, first).first;
  }
  std::filesystem::copy(it->second, workspace,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

// The program's environment for a command, with `home` and what `exported` adds.
inline std::vector<std::string> commandEnvironment(const std::filesystem::path& home,
                                                   const std::vector<std::string>& exported = {}) {
  std::vector<std::string> out = processEnvironment();
  std::erase_if(out, [](const std::string& entry) { return entry.starts_with("HOME=") || entry.starts_with("GIT_"); });
  out.push_back("HOME=" + home.native());
  for (const char* entry : {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.org", "GIT_COMMITTER_NAME=Ada",
                            "GIT_COMMITTER_EMAIL=ada@example.org"}) {
    out.emplace_back(entry);
  }
  out.insert(out.end(), exported.begin(), exported.end());
  return out;
}

// `command` under the workspace limit in `workspace`, then everything it left running ended by
// itself.
inline ExecutionResult runContained(const std::filesystem::path& workspace, const std::vector<std::string>& environment,
                                    const std::string& command) {
  ExecutionService service({}, [environment] { return environment; });
  ExecutionResult result = service.runProcess("/bin/bash", {"-c", command}, workspace, 30, nullptr, {},
                                              {ExecutionLimit::workspace, workspace});
  service.awaitLastProcesses();
  return result;
}

}  // namespace velta::testing
