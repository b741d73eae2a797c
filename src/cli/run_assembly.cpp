#include "cli/run_assembly.h"

#include "cli/cli_approval_presenter.h"
#include "cli/run_setup.h"
#include "exec/execution_service.h"
#include "safety/audit_log.h"
#include "safety/policy_engine.h"

namespace velta::AgentCLI {

std::unique_ptr<AgentLoop> assembleRun(const RunOptions& options, RunModel runModel,
                                       std::shared_ptr<WorkspaceManager> workspace, Ansi ansi) {
  AgentConfiguration configuration = runConfiguration(options);
  auto executor = std::make_shared<ExecutionService>(ExecutionConfiguration::standard(configuration.perCommandTimeout));
  auto audit = std::make_shared<AuditLog>(AuditLog::fileIn(workspace->root()));
  auto presenter = std::make_shared<CLIApprovalPresenter>(options.autoApprove, options.allowDestructive, ansi);
  auto policy = std::make_shared<PolicyEngine>(options.mode, presenter, runPersistence(options));
  return std::make_unique<AgentLoop>(std::move(runModel.model), std::move(runModel.client), std::move(runModel.apiKey),
                                     ToolRegistry::standard(executor), std::move(policy), std::move(audit),
                                     std::move(workspace), configuration);
}

}  // namespace velta::AgentCLI
