// ShellTool (`bash`): runs one command line with `/bin/bash -lc` in the workspace, after the
// policy gate cleared it, and gives the model its output with the exit code. Live output goes to
// the context's callback in chunks of lines.
//
// Stateless apart from the shared execution service; safe for concurrent calls. Answers a
// denial and a launch failure itself and never throws.
#pragma once

#include <memory>

#include "tools/tool.h"

namespace velta {

class ExecutionService;

class ShellTool : public NamedTool {
 public:
  explicit ShellTool(std::shared_ptr<ExecutionService> executor);

  const std::shared_ptr<ExecutionService>& executor() const { return executor_; }
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;

 private:
  const std::shared_ptr<ExecutionService> executor_;
};

}  // namespace velta
