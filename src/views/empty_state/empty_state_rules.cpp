#include "views/empty_state/empty_state_rules.h"

#include "runtime/system_prompt.h"

namespace velta {

const std::array<EmptyStateSuggestion, 4>& emptyStateSuggestions() {
  static const std::array<EmptyStateSuggestion, 4> suggestions{{
      {"folder.badge.gearshape", "Organize my Downloads folder",
       "Look at my Downloads folder, group the files by type into subfolders (Images, Documents, Archives, "
       "Installers\u2026), and show me a summary of what you moved."},
      {"textformat.abc.dottedunderline", "Batch-rename these files",
       "Rename all the files in the workspace to a consistent kebab-case pattern with a numeric suffix, and list "
       "the before \u2192 after mapping."},
      {"chevron.left.forwardslash.chevron.right", "Set up a Python project and run the tests",
       "Create a small Python project in the workspace with a src/ layout, one example module with two functions, "
       "pytest tests for them, then run the tests and report the results."},
      {"note.text", "Turn my text notes into Markdown",
       "Look at the plain-text notes (.txt files) in my Documents folder, export each one as a Markdown file in "
       "the workspace named after its first line, and list the files you created."},
  }};
  return suggestions;
}

std::string_view safetyModeSegmentLabel(SafetyMode mode) { return AgentSystemPrompt::safetyModeName(mode); }

std::string_view safetyModeTooltip(SafetyMode mode) {
  switch (mode) {
    case SafetyMode::manual: return "Manual \u2014 approve every action";
    case SafetyMode::guarded: return "Guarded \u2014 safe actions run automatically, anything mutating asks";
    case SafetyMode::autonomous: return "Autonomous \u2014 runs freely within budget; destructive actions still ask";
  }
  return "";
}

}  // namespace velta
