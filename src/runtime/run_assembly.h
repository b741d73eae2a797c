// The objects of one agent run, built the same way for the command line and the app. The caller
// gives what differs between them: the approval presenter that asks the user, the persistence
// root the stored policy rules come from, the workspace, the model with its client and key, and
// the configuration. The policy engine is built first and apart, so a rules file that cannot be
// used (PolicyRulesError) stops the run before the workspace or anything else is made. The rest
// (execution service, audit log on the workspace's audit file, the standard tools, the loop)
// writes nothing and cannot fail: a missing or unreadable plan file means no plan.
//
// Thread rule: plain functions; call them from any one thread. The loop then says its own rules.
#pragma once

#include <memory>
#include <string>

#include "exec/execution_service.h"
#include "model/ai_model.h"
#include "model/persistence.h"
#include "model/provider_client.h"
#include "model/safety_mode.h"
#include "runtime/agent_configuration.h"
#include "runtime/agent_loop.h"
#include "safety/policy/approval_presenting.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "workspace/workspace_manager.h"

namespace velta {

// Throws PolicyRulesError.
std::shared_ptr<PolicyEngine> makeRunPolicy(SafetyMode mode, std::shared_ptr<ApprovalPresenting> presenter,
                                            const PersistenceService& rulesRoot);

struct RunParts {
  AIModel model;
  std::shared_ptr<const ProviderClient> client;  // never null
  std::string apiKey;
  std::shared_ptr<WorkspaceManager> workspace;  // never null
  std::shared_ptr<PolicyEngine> policy;         // never null
  AgentConfiguration configuration;
};

// What the owner of a run keeps: the app reads the audit log and reaches the executor's children
// through the loop; the loop holds its own references to all of them.
struct RunObjects {
  std::shared_ptr<ExecutionService> executor;
  std::shared_ptr<AuditLog> audit;
  std::shared_ptr<PolicyEngine> policy;
  std::unique_ptr<AgentLoop> loop;
};

RunObjects assembleRun(RunParts parts);

}  // namespace velta
