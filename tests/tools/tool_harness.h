// A real workspace in a temporary folder with the standard tools over it: a policy engine whose
// approvals come from a script, the workspace's audit log and a quick execution service. Tests
// call the tools through the registry, as a run does.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chunk_printing.h"
#include "exec/execution_service.h"
#include "model/json_coding.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "scripted_approvals.h"
#include "support/test_support.h"
#include "tools/tool_registry.h"
#include "workspace/workspace_manager.h"

namespace velta::testing {

// A command that hangs is ended by the tests that time out, with their own bound; the default
// only has to outlast a machine loaded by the other suites.
inline ExecutionConfiguration quickExecution() {
  ExecutionConfiguration configuration;
  configuration.defaultTimeout = 120;
  configuration.killGracePeriod = 1;
  return configuration;
}

class ToolHarness {
 public:
  explicit ToolHarness(SafetyMode mode = SafetyMode::guarded, std::vector<ApprovalResolution> answers = {})
      : workspace(makeTempFolder("ws")),
        approvals(std::make_shared<ScriptedApprovals>(std::move(answers))),
        policy(std::make_shared<PolicyEngine>(mode, approvals, PersistenceService(makeTempFolder("data")))),
        audit(std::make_shared<AuditLog>(AuditLog::fileIn(workspace))),
        executor(std::make_shared<ExecutionService>(quickExecution())),
        registry(ToolRegistry::standard(executor)) {}

  std::filesystem::path workspace;
  std::shared_ptr<ScriptedApprovals> approvals;
  std::shared_ptr<PolicyEngine> policy;
  std::shared_ptr<AuditLog> audit;
  std::shared_ptr<ExecutionService> executor;
  ToolRegistry registry;
  std::shared_ptr<WorkspaceManager> manager;  // handed to the tools when set
  std::stop_source stop;
  // What the last call left for its step's record.
  std::shared_ptr<ToolCallRecord> record = std::make_shared<ToolCallRecord>();

  ToolExecutionContext context() {
    return {workspace, policy, audit,
            [this](const ToolOutputChunk& chunk) {
              std::lock_guard lock(mutex_);
              chunks_.push_back(chunk);
            },
            manager, stop.get_token(), record};
  }

  ToolResult call(const std::string& tool, const std::string& argumentsJSON) {
    return registry.execute({"call-1", tool, argumentsJSON, std::nullopt}, context());
  }
  ToolResult call(const std::string& tool, const Json& arguments) { return call(tool, arguments.dump()); }

  // The live output, one chunk per line.
  std::vector<ToolOutputChunk> chunks() {
    std::lock_guard lock(mutex_);
    return linesOf(chunks_);
  }
  std::vector<AuditEntry> entries() const { return audit->entries(); }
  std::vector<ActionRequest::Kind> askedKinds() {
    std::vector<ActionRequest::Kind> kinds;
    for (const auto& asked : approvals->asked()) kinds.push_back(asked.request.kind);
    return kinds;
  }

  std::filesystem::path file(const std::string& relative, const std::string& contents) {
    std::filesystem::path path = workspace / relative;
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, contents);
    return path;
  }

 private:
  std::mutex mutex_;
  std::vector<ToolOutputChunk> chunks_;
};

inline ToolResult errorResult(const std::string& text) { return {"call-1", text, true}; }
inline ToolResult okResult(const std::string& text) { return {"call-1", text, false}; }

}  // namespace velta::testing

namespace velta {
inline void PrintTo(const ToolResult& result, std::ostream* os) {
  *os << (result.isError ? "error" : "ok") << " \"" << result.content << "\"";
}
}  // namespace velta
