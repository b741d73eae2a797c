// The objects of one headless run, built in the order the run needs them: the execution
// service, the audit log on the workspace's audit file, the persistence root its stored policy
// rules come from (a fresh temporary one for a mock run), the policy engine with the terminal's
// approval presenter, the standard tools and the agent loop. Building writes nothing and cannot
// fail: a missing or unreadable rules or plan file means no rules and no plan.
//
// Thread rule: build on the run driver's thread; the loop then says its own rules.
#pragma once

#include <memory>

#include "cli/ansi.h"
#include "cli/run_model.h"
#include "cli/run_options.h"
#include "runtime/agent_loop.h"
#include "workspace/workspace_manager.h"

namespace velta::AgentCLI {

std::unique_ptr<AgentLoop> assembleRun(const RunOptions& options, RunModel runModel,
                                       std::shared_ptr<WorkspaceManager> workspace, Ansi ansi);

}  // namespace velta::AgentCLI
