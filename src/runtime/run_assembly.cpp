/*
 * Wires one run together from its prepared parts, so that the loop and the caller share a single
 * executor and a single audit log.
 */
#include "runtime/run_assembly.h"

namespace velta {

std::shared_ptr<PolicyEngine> makeRunPolicy(SafetyMode mode, std::shared_ptr<ApprovalPresenting> presenter,
                                            const PersistenceService& rulesRoot) {
  return std::make_shared<PolicyEngine>(mode, std::move(presenter), rulesRoot);
}

RunObjects assembleRun(RunParts parts) {
  RunObjects objects;
  objects.executor =
      std::make_shared<ExecutionService>(ExecutionConfiguration::standard(parts.configuration.perCommandTimeout));
  objects.audit = std::make_shared<AuditLog>(AuditLog::fileIn(parts.workspace->root()));
  // Copied, not moved, since the loop's construction below gives away the other reference. The
  // audit line above reads the workspace root for the same reason: parts.workspace is moved from
  // there.
  objects.policy = parts.policy;
  objects.loop = std::make_unique<AgentLoop>(std::move(parts.model), std::move(parts.client), std::move(parts.apiKey),
                                             ToolRegistry::standard(objects.executor), std::move(parts.policy),
                                             objects.audit, std::move(parts.workspace), parts.configuration);
  return objects;
}

}  // namespace velta
