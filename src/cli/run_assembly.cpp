#include "cli/run_assembly.h"

#include "cli/cli_approval_presenter.h"
#include "cli/run_setup.h"
#include "exec/execution_service.h"
#include "safety/audit_log.h"
#include "safety/policy_engine.h"

namespace velta::AgentCLI {

std::shared_ptr<PolicyEngine> makePolicy(const RunOptions& options, const PersistenceService& persistence,
                                         Ansi ansi) {
  auto presenter = std::make_shared<CLIApprovalPresenter>(options.autoApprove, options.allowDestructive, ansi);
  return std::make_shared<PolicyEngine>(options.mode, presenter, persistence);
}

std::unique_ptr<AgentLoop> assembleRun(const RunOptions& options, RunModel runModel,
                                       std::shared_ptr<WorkspaceManager> workspace,
                                       std::shared_ptr<PolicyEngine> policy) {
  AgentConfiguration configuration = runConfiguration(options);
  auto executor = std::make_shared<ExecutionService>(ExecutionConfiguration::standard(configuration.perCommandTimeout));
  auto audit = std::make_shared<AuditLog>(AuditLog::fileIn(workspace->root()));
  return std::make_unique<AgentLoop>(std::move(runModel.model), std::move(runModel.client), std::move(runModel.apiKey),
                                     ToolRegistry::standard(executor), std::move(policy), std::move(audit),
                                     std::move(workspace), configuration);
}

}  // namespace velta::AgentCLI
