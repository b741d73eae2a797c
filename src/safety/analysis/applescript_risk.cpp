/*
 * Rates a script by looking for known phrases in a fixed order, and falls back to mutating when
 * none is found.
 */
#include "safety/analysis/applescript_risk.h"

#include <string>

#include "safety/terms/linux_wording.h"
#include "platform/text.h"

namespace velta {

RiskAssessment classifyAppleScriptSource(std::string_view source) {
  using Level = RiskAssessment::Level;
  const std::string text = lowercased(source);
  auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  // The first test that holds decides.
  if (has("with administrator privileges")) {
    // Tested ahead of the shell command: a script with "do shell script" and "with administrator
    // privileges" matches both tests and has to come out elevated, not destructive.
    return {Level::elevated, "AppleScript requests administrator privileges."};
  }
  if (has("system events") && (has("keystroke") || has("key code"))) {
    return {Level::destructive, "Sends synthetic keystrokes via System Events — can drive any app."};
  }
  // The space after "delete" keeps a word such as "deleted" from matching.
  if (has("delete ") || has("move to trash") || has("empty trash")) {
    return {Level::destructive, "AppleScript deletes or trashes items."};
  }
  if (has("do shell script")) {
    return {Level::destructive, "AppleScript runs a shell command (`do shell script`)."};
  }
  if (has("shut down") || has("restart") || has("log out")) {
    return {Level::destructive, wording::kAppleScriptShutsDown};
  }
  return {Level::mutating, wording::appleScriptAutomatesApplication()};
}

}  // namespace velta
