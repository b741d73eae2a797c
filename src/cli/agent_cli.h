// AgentCLI::run: the command-line front end. It picks the front end's sub-mode (policy
// self-check, provider sweep, headless or mock run) and turns it into the process's exit code:
// 0 success, 1 failure of the run or check, 64 usage error. It prints nothing itself except a
// usage error and the usage text, on the error stream.
//
// Runs on the caller's thread; the sub-modes it calls decide their own threads.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/run_options.h"

namespace velta::AgentCLI {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 64;

// What the front end runs for each sub-mode; tests put recorders in their place.
struct FrontEnd {
  std::function<bool()> verifyPolicy;  // prints its own report; true when every check passed
  std::function<int(const std::vector<std::string>& arguments)> verify;
  std::function<int(const RunOptions& options)> runAgent;
  std::ostream* err = nullptr;

  // The policy self-check on standard output, the sweep, the headless run, standard error.
  static FrontEnd standard();
};

// `arguments`: the whole list, program path first.
int run(const std::vector<std::string>& arguments, const FrontEnd& frontEnd = FrontEnd::standard());

}  // namespace velta::AgentCLI
