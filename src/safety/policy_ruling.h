// What the policy gate answers: its verdict on one request (PolicyRuling), the action it clears
// to run (ClearedAction), and the refusal it throws (PolicyDenied). Plain values, never stored.
#pragma once

#include <stdexcept>
#include <string>

#include "model/agent_step.h"
#include "safety/risk_assessment.h"

namespace velta {

struct PolicyRuling {
  enum class Case {
    allow,  // runs without asking; `reason` says why
    ask,    // the user decides; `risk` is what the prompt shows
    deny,   // refused; `reason` says why
  };

  Case kind = Case::deny;
  std::string reason;   // allow and deny only
  RiskAssessment risk;  // ask only

  static PolicyRuling allow(std::string reason) { return {Case::allow, std::move(reason), {}}; }
  static PolicyRuling ask(RiskAssessment risk) { return {Case::ask, {}, std::move(risk)}; }
  static PolicyRuling deny(std::string reason) { return {Case::deny, std::move(reason), {}}; }

  friend bool operator==(const PolicyRuling&, const PolicyRuling&) = default;
};

// An action that may run: the payload to carry out (the request's own, or the text the user
// edited it to) and how it was cleared. The tool carries out this payload, not the request's.
struct ClearedAction {
  std::string payload;
  PolicyDecisionRecord decision;

  friend bool operator==(const ClearedAction&, const ClearedAction&) = default;
};

// The refusal of an action. `reason()` (and what()) is the whole user-facing text; callers put it
// into their own wording.
class PolicyDenied : public std::runtime_error {
 public:
  explicit PolicyDenied(const std::string& reason) : std::runtime_error(reason) {}
  std::string reason() const { return what(); }
};

}  // namespace velta
