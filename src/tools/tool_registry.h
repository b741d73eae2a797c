// ToolRegistry: the ordered tools of one agent run. It lists their names and ToolSpecs for
// the model and turns each ToolCall into a ToolResult: it looks the tool up, parses and validates
// the arguments against the tool's schema, runs the tool and answers every failure with an error
// result written for the model.
//
// Thread rule: immutable after construction; execute may run for several calls at once.
//
// Outcomes of execute: always a ToolResult for the call's id, except when the run is cancelled,
// which throws ToolCancelled.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_value.h"
#include "model/tool_types.h"
#include "tools/tool.h"

namespace velta {

class ExecutionService;

class ToolRegistry {
 public:
  // Keeps the tools in the given order; of two tools with one name only the first is kept.
  explicit ToolRegistry(std::vector<std::shared_ptr<const Tool>> tools);

  // bash, osascript, read_file, write_file, edit_file, list_dir, search_files; the two tools that
  // run processes share `executor`.
  static ToolRegistry standard(std::shared_ptr<ExecutionService> executor);

  const std::vector<std::shared_ptr<const Tool>>& tools() const { return tools_; }
  std::vector<std::string> toolNames() const;
  std::vector<ToolSpec> toolSpecs() const;
  // The tool of that exact name, or null.
  std::shared_ptr<const Tool> tool(const std::string& name) const;

  ToolResult execute(const ToolCall& call, const ToolExecutionContext& context) const;

  // The message for arguments that miss a required parameter or give one of the wrong type;
  // nullopt when they pass. Only "required", "properties" and each property's "type" are read.
  static std::optional<std::string> validate(const JSONValue& arguments, const JSONValue& schema,
                                             std::string_view toolName);
  // The message for a value that does not fit the schema's type word; nullopt when it fits.
  static std::optional<std::string> typeMismatch(const JSONValue& value, std::string_view expected,
                                                 std::string_view key, std::string_view toolName);

 private:
  ToolExecutionResult run(const Tool& tool, const ToolCall& call, const ToolExecutionContext& context) const;

  std::vector<std::shared_ptr<const Tool>> tools_;
  std::map<std::string, std::shared_ptr<const Tool>, std::less<>> toolsByName_;
};

}  // namespace velta
