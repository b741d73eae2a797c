// AgentCLI::runAgent: carries out one parsed headless or mock run, from its options to the
// process's exit code: 0 when the run completes with its records written; 1 when it ends
// otherwise, its stream fails, its stored policy rules cannot be used (before the workspace is
// made) or its workspace cannot be prepared; 64 when no model matches, the model is not
// agent-capable or its provider has no key (those three create nothing). A mock run's temporary
// data folder is removed when the call returns.
//
// Thread rule: call on main's thread before the process has started any other thread: it
// blocks SIGINT, SIGTERM and SIGHUP first and takes them on a watcher thread of its own, which
// cancels the run; a signal taken before the run starts ends the call with 1 and "Cancelled
// before the run started." on standard error. Every thread it starts has ended when it returns.
#pragma once

#include "cli/run_options.h"

namespace velta::AgentCLI {

int runAgent(const RunOptions& options);

}  // namespace velta::AgentCLI
