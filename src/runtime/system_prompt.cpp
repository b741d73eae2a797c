/*
 * Puts together the text that tells the model who it is, where it works and which rules bind it.
 * The machine's facts are gathered into a SystemPromptEnvironment first, and build() then joins
 * them with the run's workspace path, tool names, safety mode and persona. Because build() reads
 * nothing of the machine in its body, equal arguments give an equal text.
 */
#include "runtime/system_prompt.h"

#include "model/platform_wording.h"
#include "platform/host_system.h"
#include "platform/iso_date.h"
#include "platform/text.h"
#include "tools/applescript_config.h"

namespace velta {

SystemPromptEnvironment SystemPromptEnvironment::current(const std::filesystem::path& appleScriptInterpreter) {
  // The values follow the order of the struct's fields; the first two are both strings, so a swap
  // would still compile. The velta:: prefix is needed because the bare name would find the field
  // kernelRelease.
  return {wording::operatingSystem(), velta::kernelRelease(), now(), isExecutableFile(appleScriptInterpreter)};
}

// The default argument of build() calls this overload, so a prompt built without an environment
// reads the machine and the clock at that moment.
SystemPromptEnvironment SystemPromptEnvironment::current() {
  return current(appleScriptInterpreterPath());
}

namespace AgentSystemPrompt {

std::string_view safetyModeName(SafetyMode mode) {
  switch (mode) {
    case SafetyMode::manual:
      return "Manual";
    case SafetyMode::guarded:
      return "Guarded";
    case SafetyMode::autonomous:
      return "Autonomous";
  }
  // Reached only when mode holds a value outside the three enumerators, such as a cast integer;
  // the function must still return a name then.
  return "Guarded";
}

std::string build(const std::string& workspacePath, const std::vector<std::string>& toolNames, SafetyMode safetyMode,
                  const std::optional<std::string>& personaAddendum, const SystemPromptEnvironment& environment) {
  // A fixed piece stops where a value goes in, and the next one opens with the punctuation that
  // closes the line, so its leading full stops, spaces and line feeds matter when the wording is
  // edited.
  std::string prompt;
  prompt += "You are Velta Agent, an autonomous agent that operates the user's ";
  prompt += wording::computer;
  prompt +=
      " by calling tools. You work in a plan → act → observe → reflect loop: issue tool calls, examine each result, "
      "and decide the next action from what you actually observed — never from assumptions.\n\n## Environment\n- ";
  prompt += environment.distributionName + " (kernel " + environment.kernelRelease + ")";
  prompt += ". Today's date: ";
  // The first ten characters are the date: 2025-03-09T23:30:00Z becomes 2025-03-09.
  prompt += formatISO8601(environment.today).substr(0, 10);
  prompt += ".\n- Task workspace (your working directory): ";
  prompt += workspacePath;
  prompt +=
      "\n  Relative paths resolve inside the workspace; bash commands run with it as cwd. Do all work inside the "
      "workspace unless the task explicitly requires touching files elsewhere — going outside it requires the user's "
      "approval.\n- Safety mode: ";
  prompt += safetyModeName(safetyMode);
  prompt += ". Actions may be held for the user's approval before they run.\n\n## Tools\n- Available tools: ";
  for (size_t i = 0; i < toolNames.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += toolNames[i];
  }
  // Continues the list with its own comma: read_file and bash give "read_file, bash, update_plan".
  // The name is spelled out here and twice under Planning, and has to stay equal to
  // Planner::toolName.
  prompt += ", update_plan";
  prompt +=
      ".\n- Prefer the file tools (read_file, write_file, edit_file, list_dir, search_files) for file content work; "
      "use bash for everything else a terminal does";
  // Joins the unfinished sentence above, whose full stop comes with the next piece whether or not
  // this part is added.
  if (environment.appleScriptAvailable) prompt += "; use osascript to automate " + environment.distributionName + " apps";
  prompt +=
      ".\n- One logical action per tool call. Check each result — including exit codes — before proceeding; never "
      "assume an action succeeded.\n- Always read a file (read_file) before editing it (edit_file).\n- Very large "
      "tool outputs are replaced in this conversation by a stub whose text names a saved file under .velta/outputs/ "
      "— use read_file or search_files on that path when you need the full output.\n\n## Planning\n- FIRST, before "
      "acting on any non-trivial task: call ";
  prompt += "update_plan";
  prompt +=
      " with a short ordered checklist (first item \"active\", the rest \"pending\").\n- Keep the plan current as you "
      "work: exactly one item \"active\"; mark items \"done\" the moment they are verified, \"failed\" (with a note) "
      "when abandoned.\n- If a step fails twice, stop repeating it: state briefly what went wrong and why, then revise "
      "the plan with ";
  prompt += "update_plan";
  prompt +=
      " and take a different approach.\n\n## Safety\n- Every command, script, and file write passes a user-controlled "
      "policy gate. A denied action is a signal to adapt: explain the situation or choose a safer alternative — never "
      "retry a denied action verbatim and never try to work around the gate.\n- Never use sudo or request elevated "
      "privileges. If a task genuinely needs them, say so in your final answer instead of attempting it.\n- Be "
      "conservative with destructive operations (deletion, overwriting, killing processes): prefer reversible steps "
      "and confirm targets first.\n\n## Memory\n- MEMORY.md in the workspace root is yours. Read it near the start of "
      "the task; append durable facts, decisions, and open questions as you learn them (edit_file/write_file). On "
      "long tasks, older conversation turns are compacted into a summary — only the plan, MEMORY.md, and recent "
      "messages survive verbatim, so write down anything you cannot afford to lose.\n\n## Completion\n- The task is "
      "complete only after you VERIFY the result with tools (list the directory, run the test, read the file back).\n- "
      "When — and only when — the task is verified complete, respond WITHOUT any tool call. That final message is "
      "shown to the user as the result: summarize what was done, where the artifacts are, and any caveats.\n- If you "
      "cannot complete the task, respond without tool calls explaining what you tried, what blocks you, and what the "
      "user could do.";
  if (personaAddendum) {
    // Trimmed before the test, so a persona of spaces and line feeds leaves no empty heading, and
    // a real one adds no line feed at the prompt's end.
    std::string persona = trimWhitespaceAndNewlines(*personaAddendum);
    if (!persona.empty()) prompt += "\n\n## Persona\n" + persona;
  }
  return prompt;
}

}  // namespace AgentSystemPrompt

}  // namespace velta
