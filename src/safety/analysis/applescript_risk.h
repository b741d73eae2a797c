// The risk of an AppleScript source, from a few substring tests of its lower-cased text. Never
// safe: even a benign script drives another application. Pure; safe from any thread.
#pragma once

#include <string_view>

#include "safety/terms/risk_assessment.h"

namespace velta {

RiskAssessment classifyAppleScriptSource(std::string_view source);

}  // namespace velta
