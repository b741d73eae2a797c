// The lines a headless run prints before its first event: the title, then the task, the model
// with its provider, the safety mode (with "[--yes]" when actions are approved automatically)
// and the workspace, their values starting in the 14th column. The task and the path are shown
// with their control characters escaped.
#pragma once

#include <iosfwd>
#include <string_view>

#include "cli/ansi.h"
#include "model/ai_model.h"
#include "model/safety_mode.h"

namespace velta {

struct RunHeader {
  std::string_view task;
  const AIModel& model;
  SafetyMode mode;
  bool autoApprove;
  std::string_view workspacePath;
};

void printRunHeader(std::ostream& out, Ansi ansi, const RunHeader& header);

// "Manual", "Guarded" or "Autonomous".
std::string_view safetyModeLabel(SafetyMode mode);

}  // namespace velta
