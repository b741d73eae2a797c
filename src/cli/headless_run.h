// AgentCLI::runAgent: carries out one parsed headless or mock run and returns its exit code.
//
// This is where the headless run driver plugs in. Until the agent runtime is part of the build
// it only says so on standard error and returns 1.
#pragma once

#include "cli/run_options.h"

namespace velta::AgentCLI {

int runAgent(const RunOptions& options);

}  // namespace velta::AgentCLI
