#include "cli/run_header.h"

#include <ostream>

#include "platform/visible_text.h"

namespace velta {

std::string_view safetyModeLabel(SafetyMode mode) {
  switch (mode) {
    case SafetyMode::manual: return "Manual";
    case SafetyMode::guarded: return "Guarded";
    case SafetyMode::autonomous: return "Autonomous";
  }
  return "Guarded";
}

void printRunHeader(std::ostream& out, Ansi ansi, const RunHeader& header) {
  out << ansi.style("Velta Agent", Ansi::Style::bold) << " — headless run\n";
  out << "  task:      " << visibleText(header.task, LineFeeds::keep) << '\n';
  out << "  model:     " << visibleText(header.model.displayName) << " ("
      << providerDisplayName(header.model.provider) << ")\n";
  out << "  mode:      " << safetyModeLabel(header.mode) << (header.autoApprove ? "  [--yes]" : "") << '\n';
  out << "  workspace: " << visibleText(header.workspacePath) << '\n' << std::flush;
}

}  // namespace velta
