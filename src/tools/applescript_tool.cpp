/*
 * Runs a model-supplied script behind the policy gate. execute rejects a missing or blank script,
 * then hands runGatedProcess the script, the arguments and a lambda that turns the cleared text
 * into a command line. The launch is therefore built from what the gate released, not from what
 * was requested. Once a process has run, its standard error is searched for signs of a refused
 * automation, and advice for the user is added to the result.
 */
#include "tools/applescript_tool.h"

#include <algorithm>

#include "model/platform_wording.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "tools/applescript_config.h"
#include "tools/process_tool.h"
#include "tools/tool_schema.h"
#include "platform/internal_folder.h"

namespace velta {

namespace {

std::string describeTool() {
  const std::string os = wording::operatingSystem();
  return "Run an AppleScript on this " + std::string(wording::computer) +
         " via /usr/bin/osascript to automate " + os + " applications: " + std::string(wording::fileManager) +
         ", Notes, Reminders, Mail, Calendar, Safari, Music, System Events, and any scriptable app. Use it for "
         "things the shell cannot do cleanly — creating a Note or Reminder, reading Calendar events, controlling "
         "app windows. AppleScript is powerful and therefore gated: scripts are usually held for user approval, and "
         "the first automation of each app triggers a one-time " +
         os +
         " permission prompt the user must accept. If the result mentions \"Not authorized\", the user needs to "
         "grant access in System Settings > Privacy & Security > Automation — tell them so. Keep scripts short and "
         "single-purpose; the script's `return` value is returned to you as text.";
}

// Changes just A to Z and goes through unsigned char, so the bytes of multi-byte UTF-8 characters
// pass unchanged and the locale plays no part.
std::string lowercasedAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return text;
}

// One of three marks is enough. The first two are sought in the lowercased copy, so "Not
// authorized" matches too; the constant's name is sought in the original text and must match in
// case.
bool automationRefused(const std::string& standardError) {
  std::string lower = lowercasedAscii(standardError);
  return lower.find("not authorized") != std::string::npos || lower.find("-1743") != std::string::npos ||
         standardError.find("errAEEventNotPermitted") != std::string::npos;
}

// Writes the script to a new file in <workspace>/.velta/scripts/ and returns its path. The
// internal folders are opened without following links, so the write stays in the workspace.
std::filesystem::path writeScriptFile(const std::filesystem::path& workspace, const std::string& script) {
  std::filesystem::path internal = workspace / ".velta";
  InternalFolder::open(internal, true);
  InternalFolder scripts = InternalFolder::open(internal / "scripts", true);
  std::string name = "osascript-" + Uuid::random().toString().substr(0, 8) + ".applescript";
  scripts.writeFileAtomically(name, script);
  return scripts.path() / name;
}

}  // namespace

AppleScriptTool::AppleScriptTool(std::shared_ptr<ExecutionService> executor)
    : AppleScriptTool(std::move(executor), appleScriptInterpreterPath()) {}

AppleScriptTool::AppleScriptTool(std::shared_ptr<ExecutionService> executor, std::filesystem::path interpreter)
    : NamedTool("osascript", describeTool()), executor_(std::move(executor)), interpreter_(std::move(interpreter)) {}

// `script` is the one argument execute reads itself; the whole argument object goes on to
// runGatedProcess, which is how the two optional ones travel.
JSONValue AppleScriptTool::parametersSchema() const {
  return objectSchema(
      {{"script", "string", "The complete AppleScript source to execute."},
       {"timeout_seconds", "integer", "Optional timeout in seconds for this script (default 120)."},
       {"explanation", "string",
        "One short sentence explaining what this script does and why — shown to the user on approval cards."}},
      {"script"});
}

std::string AppleScriptTool::automationNote() {
  return "\n[Automation permission needed] " + wording::operatingSystem() +
         " blocked Velta Agent from controlling that application. Ask the user to open System Settings > Privacy & "
         "Security > Automation, find \"Velta Agent\", and enable the target app — then run the script again.";
}

ToolExecutionResult AppleScriptTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  const JSONValue* script = arguments.member("script");
  if (script == nullptr || script->asString() == nullptr || isOnlyWhitespaceAndNewlines(*script->asString())) {
    return ToolExecutionResult::failure("osascript: missing required parameter `script`.");
  }
  // The lambda borrows these two locals by reference, so it must not be called once execute has
  // returned.
  const std::string interpreter = interpreter_.string();
  const std::filesystem::path workspace = context.workspaceURL;
  GatedProcess process{"osascript", ActionRequest::Kind::appleScript,
                       std::string(kScriptNotRunText), "osascript",
                       [&](const std::string& cleared) {
                         // The choice looks at the cleared text, so a script that came back from
                         // the gate with a line feed goes to a file even if the requested one had
                         // none. `return 1` is passed after -e; two lines joined by a line feed
                         // are written out first.
                         if (cleared.find('\n') == std::string::npos) return ProcessLaunch{interpreter, {"-e", cleared}};
                         return ProcessLaunch{interpreter, {writeScriptFile(workspace, cleared).string()}};
                       }};
  GatedProcessOutcome outcome = runGatedProcess(process, *script->asString(), arguments, *executor_, context);
  // There is standard error to search only when outcome.run is set; otherwise the result goes back
  // as runGatedProcess made it.
  if (outcome.run && automationRefused(outcome.run->stderr_)) outcome.result.text += automationNote();
  return outcome.result;
}

}  // namespace velta
