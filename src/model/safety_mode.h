// SafetyMode: how freely a run's actions pass the policy gate. Declared here, below the safety
// layer, because personas, templates and tasks store it; the policy engine gives it meaning.
// The raw value (and JSON form) is the case name; any other text fails to read.
#pragma once

#include <array>
#include <string_view>

#include "model/json_coding.h"

namespace velta {

enum class SafetyMode { manual, guarded, autonomous };

template <>
struct EnumNames<SafetyMode> {
  static constexpr std::array<std::string_view, 3> names{"manual", "guarded", "autonomous"};
};

// A mode's identifier where a list needs one: its raw value.
constexpr std::string_view safetyModeIdentifier(SafetyMode mode) { return enumName(mode); }

// The three modes in picker order.
constexpr auto allSafetyModes() { return enumCases<SafetyMode>(); }

}  // namespace velta
