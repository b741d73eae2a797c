// SafetyMode: how freely a task's actions may run. Tasks, personas and templates store it, so it
// is a header-only value that the records can embed without the policy engine.
// A plain value; safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "model/json_coding.h"

namespace velta {

// Case order is the order pickers show. The exact rulings per mode are the policy engine's.
enum class SafetyMode {
  manual,      // nothing that reaches the engine runs without the user's approval
  guarded,     // harmless actions run; the others are put to the user
  autonomous,  // actions run unless refused or in the groups that are always asked
};

template <>
struct EnumNames<SafetyMode> {
  static constexpr std::array<std::string_view, 3> names{"manual", "guarded", "autonomous"};
};

// A mode's identifier where a list needs one: its raw value.
constexpr std::string_view safetyModeIdentifier(SafetyMode mode) { return enumName(mode); }

constexpr auto allSafetyModes() { return enumCases<SafetyMode>(); }

}  // namespace velta
