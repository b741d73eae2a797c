// AgentSystemPrompt: the fixed wording every request of a run carries — who the agent is, how it
// works, where, under which safety mode, with which tools, how to plan, treat the policy gate,
// use MEMORY.md and finish — plus an optional persona section. Built once per run.
//
// The prompt names the machine in its Linux form: the distribution and kernel instead of the
// other platform's version, "computer" for the machine, and the sentence about automating
// apps with osascript only where the AppleScript interpreter exists. Pure apart from reading
// the environment; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/safety_mode.h"
#include "platform/clock.h"

namespace velta {

// What the prompt reads of the machine; tests give fixed values.
struct SystemPromptEnvironment {
  std::string distributionName;  // PRETTY_NAME of os-release
  std::string kernelRelease;     // as uname reports it
  Date today;                    // written as its UTC calendar date
  bool appleScriptAvailable = false;

  // The running machine now; the interpreter is looked for at `appleScriptInterpreter`.
  static SystemPromptEnvironment current(const std::filesystem::path& appleScriptInterpreter);
  static SystemPromptEnvironment current();
};

namespace AgentSystemPrompt {

// "Manual", "Guarded" or "Autonomous".
std::string_view safetyModeName(SafetyMode mode);

// `toolNames` are the registry's tools in order; "update_plan" is added after them. A persona
// text that is blank after trimming adds nothing. No line feed at the end.
std::string build(const std::string& workspacePath, const std::vector<std::string>& toolNames, SafetyMode safetyMode,
                  const std::optional<std::string>& personaAddendum,
                  const SystemPromptEnvironment& environment = SystemPromptEnvironment::current());

}  // namespace AgentSystemPrompt

}  // namespace velta
