// The fixed texts of a task's empty state and of the safety-mode picker: the four suggestions,
// each mode's segment label and tooltip. Plain data; safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "model/safety_mode.h"

namespace velta {

struct EmptyStateSuggestion {
  std::string_view symbol;
  std::string_view title;
  std::string_view prompt;  // handed over exactly, never shown on the card
};

// In card order: two per grid row.
const std::array<EmptyStateSuggestion, 4>& emptyStateSuggestions();

// "Manual", "Guarded", "Autonomous".
std::string_view safetyModeSegmentLabel(SafetyMode mode);
// What the mode lets through, shown as the picker's tooltip while the mode is selected.
std::string_view safetyModeTooltip(SafetyMode mode);

inline constexpr std::string_view kEmptyStateSubline =
    "Velta Agent plans, runs commands, and works until it\u2019s done \u2014 with your approval on anything risky.";
inline constexpr std::string_view kPersonaMenuHelp =
    "Persona \u2014 adds a system-prompt section and can pin a model and safety default";

}  // namespace velta
