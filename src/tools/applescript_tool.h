// AppleScriptTool (`osascript`): runs one AppleScript through the interpreter of
// applescript_config.h after the policy gate cleared it: a one-line script as `-e <script>`, a
// script with a line feed from a new file `.velta/scripts/osascript-<8 hex>.applescript` in the
// workspace, which stays after the run. Where no interpreter is installed it answers with its
// launch failure.
//
// Stateless apart from the shared execution service; safe for concurrent calls. Answers a
// denial and a launch failure itself; a script file that cannot be written throws FileError,
// which the registry reports.
#pragma once

#include <filesystem>
#include <memory>

#include "tools/tool.h"

namespace velta {

class ExecutionService;

class AppleScriptTool : public NamedTool {
 public:
  // `interpreter` defaults to the configured path.
  explicit AppleScriptTool(std::shared_ptr<ExecutionService> executor);
  AppleScriptTool(std::shared_ptr<ExecutionService> executor, std::filesystem::path interpreter);

  const std::shared_ptr<ExecutionService>& executor() const { return executor_; }
  const std::filesystem::path& interpreter() const { return interpreter_; }
  JSONValue parametersSchema() const override;
  ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const override;

  // Appended when the interpreter's standard error shows that automation was not permitted.
  static std::string automationNote();

 private:
  const std::shared_ptr<ExecutionService> executor_;
  const std::filesystem::path interpreter_;
};

}  // namespace velta
