// Planner: the run's task plan behind the built-in `update_plan` tool. It turns an update_plan
// call into a new plan and a tool result for the model, keeps item ids stable while an item
// stays at its place under its title, and saves the plan to <workspace>/.velta/plan.json after
// every accepted call.
//
// Thread rule: a plain value owned by the agent loop and changed from its context only.
// Outcomes of apply(): an accepted call replaces and saves the plan (a failed save prints one
// "Planner: plan.json save failed: ..." line on standard error and is otherwise ignored); a
// malformed call returns an error result and changes nothing.
#pragma once

#include <filesystem>
#include <optional>

#include "model/run_records.h"
#include "model/tool_types.h"

namespace velta {

class Planner {
 public:
  struct ApplyResult {
    ToolResult result;
    bool changed = false;  // the plan's visible content differs from before; false on error
  };

  // Loads <workspace>/.velta/plan.json when it holds a readable plan; a missing or undecodable
  // file leaves the planner without a plan, silently. Writes nothing.
  explicit Planner(const std::filesystem::path& workspaceRoot);

  const std::optional<TaskPlan>& plan() const { return plan_; }
  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Handles one update_plan call (its `name` is not checked).
  ApplyResult apply(const ToolCall& call);

  // The tool as the model sees it; offered after the registry's tools.
  static const ToolSpec& toolSpec();
  static constexpr std::string_view toolName = "update_plan";

 private:
  void persist() const;

  std::filesystem::path workspaceRoot_;
  std::filesystem::path fileURL_;
  std::optional<TaskPlan> plan_;
};

}  // namespace velta
