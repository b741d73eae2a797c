// Tool: what every tool the model can call implements, and the small types that cross that seam:
// what a call runs with (ToolExecutionContext), what it returns (ToolExecutionResult) and the one
// error that may leave it (ToolCancelled).
//
// Thread rule: tools are immutable after construction, so execute may run for several calls at
// once from any threads. The context's services serialise their own work; `onOutput` is called
// from whatever thread produces the output, so whoever supplies it makes it safe for that. It may
// block while its reader is behind (a command's output then waits), but not past a request of
// `stop`.
//
// Outcomes of execute: a result (failures included, with `isError` set). ToolCancelled when the
// run was stopped and the tool gave up its work; a few tools let another error pass (each header
// says which), which the registry turns into an error result.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "exec/output_collector.h"
#include "model/execution_limit.h"
#include "model/json_value.h"
#include "model/tool_types.h"
#include "model/tool_output_chunk.h"

namespace velta {

class PolicyEngine;
class AuditLog;
class WorkspaceManager;

struct ToolExecutionResult {
  std::string text;  // what the model is told
  bool isError = false;
  // The tool's own lines about the call (how it ended, what its limit refused or undid), which
  // `text` holds too: they reach the model also when the rest of `text` is cut short.
  std::vector<std::string> notes = {};

  static ToolExecutionResult success(std::string text) { return {std::move(text), false, {}}; }
  static ToolExecutionResult failure(std::string text) { return {std::move(text), true, {}}; }
  // By what the model is told: the notes repeat part of it.
  friend bool operator==(const ToolExecutionResult& a, const ToolExecutionResult& b) {
    return a.text == b.text && a.isError == b.isError;
  }
};

// What the step's record keeps of a call beyond its result: the command that ran when the user
// edited the model's before approving it.
struct ToolCallRecord {
  std::optional<std::string> editedPayload;
  // What the command's limit refused and what followed (run once more, or not), as said live.
  std::vector<std::string> limitNotes;
  // The limit of the last run, when a person let the command run once more under a looser one.
  std::optional<ExecutionLimit> ranAgainUnder;
};

struct ToolExecutionContext {
  // The task's workspace folder: the working folder of child processes and the base of relative
  // file paths.
  std::filesystem::path workspaceURL;
  std::shared_ptr<PolicyEngine> policy;  // never null
  std::shared_ptr<AuditLog> audit;       // never null
  OutputCallback onOutput;               // may be empty
  // When present, the writing file tools report each file they create or change to it.
  std::shared_ptr<WorkspaceManager> workspaceManager;
  // Requested when the run is stopped: approvals still to be answered are refused, processes end,
  // and a search in progress gives up with ToolCancelled.
  std::stop_token stop;
  // May be null; one per call, so calls that run at once never share it.
  std::shared_ptr<ToolCallRecord> record;

  void emit(const ToolOutputChunk& chunk) const {
    if (onOutput) onOutput(chunk);
  }
};

// The run was stopped while a tool worked; no result is produced.
class ToolCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "The tool call was cancelled."; }
};

class Tool {
 public:
  virtual ~Tool() = default;

  // Unique within a registry.
  virtual const std::string& name() const = 0;
  virtual const std::string& description() const = 0;
  // A JSON Schema object; built afresh on each call.
  virtual JSONValue parametersSchema() const = 0;
  // `arguments` is an object when the registry calls it.
  virtual ToolExecutionResult execute(const JSONValue& arguments, const ToolExecutionContext& context) const = 0;

  // How the tool is offered to a model: its name, description and schema as compact JSON
  // (`{"type":"object"}` when the schema cannot be written as valid UTF-8).
  ToolSpec toolSpec() const;
};

// A tool with a fixed name and description.
class NamedTool : public Tool {
 public:
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }

 protected:
  NamedTool(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {}

 private:
  const std::string name_;
  const std::string description_;
};

}  // namespace velta
