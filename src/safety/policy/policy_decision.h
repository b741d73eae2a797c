// The policy gate's ruling on one request, as a pure function of the request, the safety mode
// and the stored rules. It never asks the user and never fails; safe from any thread.
#pragma once

#include "safety/terms/action_request.h"
#include "safety/policy/policy_ruling.h"
#include "model/safety_mode.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta {

// "Autonomous mode — " (an em dash between single spaces): the prefix of a ruling that lets an
// action run only because the mode is autonomous.
inline constexpr const char* kAutonomousModePrefix = "Autonomous mode — ";

PolicyRuling decidePolicy(const ActionRequest& request, SafetyMode mode, const StoredPolicyRules& rules);

}  // namespace velta
