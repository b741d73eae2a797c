// What the shell and AppleScript tools share: reading their optional arguments, and the strict
// sequence of the gate (an ActionRequest cleared by the policy engine), the run of the cleared
// payload through the execution service, the one audit entry and the text for the model.
//
// Stateless; safe for concurrent calls. Lets through only errors it does not answer itself: the
// launch builder's (a script file that cannot be written) and the execution service's other than
// a launch failure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/execution_service.h"
#include "model/json_value.h"
#include "safety/terms/action_request.h"
#include "tools/not_run_text.h"
#include "tools/tool.h"

namespace velta {

// `timeout_seconds` when it is a number above 0.
std::optional<double> timeoutArgument(const JSONValue& arguments);
// `explanation` when it is a string.
std::optional<std::string> explanationArgument(const JSONValue& arguments);

// A timeout as the notes name it: the whole seconds, any fraction dropped.
std::string wholeSeconds(double seconds);

struct ProcessLaunch {
  std::string executable;
  std::vector<std::string> arguments;
};

struct GatedProcess {
  std::string toolName;  // "bash", "osascript": the audit's action kind and the launch prefix
  ActionRequest::Kind kind;
  std::string deniedPrefix;  // before the denial's reason
  std::string killedName;    // "process" in "[timed out after 5s — process was killed]"
  // What to run for the cleared payload; may throw (the call then fails with that error).
  std::function<ProcessLaunch(const std::string& clearedPayload)> launch;
};

struct GatedProcessOutcome {
  ToolExecutionResult result;
  std::optional<ExecutionResult> run;  // present when the process ran
};

GatedProcessOutcome runGatedProcess(const GatedProcess& process, const std::string& payload,
                                    const JSONValue& arguments, ExecutionService& executor,
                                    const ToolExecutionContext& context);

}  // namespace velta
