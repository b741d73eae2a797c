// The two lists of built-in destructive patterns the settings window shows: what the Linux gate
// always refuses and what it always asks about, in the order of the gate's own checks. Display
// texts only (the gate decides from its own tables); each entry carries one request the gate
// rules that way, so the lists cannot drift from what it does. Constants; safe from any thread.
#pragma once

#include <span>
#include <string_view>

#include "safety/terms/action_request.h"

namespace velta {

struct BuiltinPattern {
  std::string_view text;  // shown verbatim, back-ticks included
  ActionRequest::Kind exampleKind;
  std::string_view example;   // a request the gate rules as the list says
  std::string_view denyRule;  // when not empty: a "bash" deny rule in force for the example
};

// "Never run (hard deny)": refused in every mode.
std::span<const BuiltinPattern> neverRunPatterns();
// "Always require approval": asked about even in Autonomous mode.
std::span<const BuiltinPattern> alwaysAskPatterns();

}  // namespace velta
