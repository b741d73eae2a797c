// How the gate's values show in test failure messages.
#pragma once

#include <ostream>

#include "exec/kernel/containment.h"
#include "safety/policy/policy_ruling.h"
#include "safety/analysis/shell_analyzer.h"

namespace velta {

// GoogleTest finds PrintTo by argument-dependent lookup, so each overload must stay in the
// namespace of the type it prints; elsewhere it would go unused.
inline void PrintTo(const RiskAssessment& risk, std::ostream* os) {
  *os << enumName(risk.level) << " \"" << risk.reason << "\"";
}

// An ask is explained by its risk, not by the ruling's own reason, so that case hands over to the
// printer above.
inline void PrintTo(const PolicyRuling& ruling, std::ostream* os) {
  switch (ruling.kind) {
    case PolicyRuling::Case::allow: *os << "allow \"" << ruling.reason << "\""; return;
    case PolicyRuling::Case::deny: *os << "deny \"" << ruling.reason << "\""; return;
    case PolicyRuling::Case::ask: *os << "ask "; PrintTo(ruling.risk, os); return;
  }
}

// A missing risk label shows as a dash, but a missing rationale shows as empty quotes, just like
// an empty one.
inline void PrintTo(const ClearedAction& action, std::ostream* os) {
  *os << "{payload \"" << action.payload << "\", " << enumName(action.decision.ruling) << ", "
      << action.decision.riskLabel.value_or("-") << ", \"" << action.decision.rationale.value_or("") << "\", "
      << limitName(action.limit)
      << (action.approvedByPerson ? ", by a person" : "") << "}";
}

namespace ShellCommandAnalyzer {
inline void PrintTo(const Analysis& a, std::ostream* os) {
  *os << "{hardDeny " << (a.hardDenyReason ? "\"" + *a.hardDenyReason + "\"" : "none") << ", alwaysAsk ";
  if (a.alwaysAsk) {
    // Qualified, because the PrintTo of this inner namespace hides the outer overloads from
    // ordinary lookup.
    velta::PrintTo(*a.alwaysAsk, os);
  } else {
    *os << "none";
  }
  *os << ", runnable " << a.allRunnableUnprompted << ", risk ";
  velta::PrintTo(a.risk, os);
  *os << ", allowReason \"" << a.allowReason << "\", patterns [";
  for (const auto& p : a.rememberablePatterns) *os << "\"" << p << "\" ";
  *os << "]}";
}
}  // namespace ShellCommandAnalyzer

}  // namespace velta
