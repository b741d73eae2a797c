// The objects of one headless run, built in the order the run needs them. First the policy
// engine, with the terminal's approval presenter, over the persistence root its stored policy
// rules come from (a fresh temporary one for a mock run): it is built before the workspace, so a
// rules file that cannot be used (PolicyRulesError) stops the run before anything is made. Then
// the execution service, the audit log on the workspace's audit file, the standard tools and the
// agent loop; building those writes nothing and cannot fail: a missing or unreadable plan file
// means no plan.
//
// Thread rule: build on the run driver's thread; the loop then says its own rules.
#pragma once

#include <memory>

#include "cli/ansi.h"
#include "cli/run_model.h"
#include "cli/run_options.h"
#include "model/persistence.h"
#include "runtime/agent_loop.h"
#include "safety/policy_engine.h"
#include "workspace/workspace_manager.h"

namespace velta::AgentCLI {

// Throws PolicyRulesError.
std::shared_ptr<PolicyEngine> makePolicy(const RunOptions& options, const PersistenceService& persistence,
                                         Ansi ansi);

std::unique_ptr<AgentLoop> assembleRun(const RunOptions& options, RunModel runModel,
                                       std::shared_ptr<WorkspaceManager> workspace,
                                       std::shared_ptr<PolicyEngine> policy);

}  // namespace velta::AgentCLI
