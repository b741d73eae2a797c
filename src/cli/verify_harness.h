// VerifyHarness::run: the provider tool-calling sweep behind --verify; returns its exit code.
//
// This is where the sweep plugs in. Until the agent runtime is part of the build it only says
// so on standard error and returns 1.
#pragma once

#include <string>
#include <vector>

namespace velta::VerifyHarness {

// `arguments`: the whole command line, program path first.
int run(const std::vector<std::string>& arguments);

}  // namespace velta::VerifyHarness
