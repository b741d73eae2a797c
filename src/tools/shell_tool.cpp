#include "tools/shell_tool.h"

#include "platform/text.h"
#include "tools/process_tool.h"
#include "tools/tool_schema.h"

namespace velta {

ShellTool::ShellTool(std::shared_ptr<ExecutionService> executor)
    : NamedTool("bash",
                "Run a shell command with /bin/bash inside the task workspace (the working directory). Use it for "
                "anything a terminal can do: creating files and folders, running scripts, installing project "
                "dependencies, inspecting the system. stdout and stderr stream live to the user and are returned "
                "with the exit code. Commands may be blocked or held for user approval by the safety policy — if a "
                "command is denied, explain the situation to the user or find a safer approach instead of retrying "
                "the same command. Prefer the dedicated file tools (read_file, write_file, edit_file, list_dir, "
                "search_files) for file content work; prefer relative paths, which resolve inside the workspace. "
                "Long or interactive commands will hit the timeout — pass timeout_seconds for legitimately slow "
                "commands."),
      executor_(std::move(executor)) {}

JSONValue ShellTool::parametersSchema() const {
  return objectSchema(
      {{"command", "string", "The exact bash command to execute."},
       {"timeout_seconds", "integer", "Optional timeout in seconds for this command (default 120)."},
       {"explanation", "string",
        "One short sentence explaining what this command does and why — shown to the user on approval cards."}},
      {"command"});
}

ToolExecutionResult ShellTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  const JSONValue* command = arguments.member("command");
  if (command == nullptr || command->asString() == nullptr || isOnlyWhitespaceAndNewlines(*command->asString())) {
    return ToolExecutionResult::failure("bash: missing required parameter `command`.");
  }
  GatedProcess process{"bash", ActionRequest::Kind::shellCommand,
                       std::string(kCommandNotRunText), "process",
                       [](const std::string& cleared) { return ProcessLaunch{"/bin/bash", {"-lc", cleared}}; }};
  return runGatedProcess(process, *command->asString(), arguments, *executor_, context).result;
}

}  // namespace velta
