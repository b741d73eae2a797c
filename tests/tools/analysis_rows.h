// Building expected analyses for the analyzer's case tables. "{H}" in a text stands for the home
// folder and "{W}" for the workspace, filled in when a row runs.
#pragma once

#include <string>
#include <vector>

#include "platform/folders.h"
#include "safety/analysis/shell_analyzer.h"
#include "safety_printers.h"

namespace velta::testing {

using ShellCommandAnalyzer::Analysis;
using Level = RiskAssessment::Level;

inline std::string fill(std::string text, const std::string& home, const std::string& workspace) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{H}", home}, {"{W}", workspace}}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

inline Analysis filled(Analysis a, const std::string& home, const std::string& workspace) {
  if (a.hardDenyReason) a.hardDenyReason = fill(*a.hardDenyReason, home, workspace);
  if (a.alwaysAsk) a.alwaysAsk->reason = fill(a.alwaysAsk->reason, home, workspace);
  a.risk.reason = fill(a.risk.reason, home, workspace);
  return a;
}

// Every part may run unasked.
inline Analysis unprompted() {
  return {std::nullopt, std::nullopt, true, {Level::safe, ShellCommandAnalyzer::kReadOnlyCommandReason},
          ShellCommandAnalyzer::kAllRunnableReason, {}};
}

// Refused, with no other finding.
inline Analysis refused(std::string reason) {
  return {std::move(reason), std::nullopt, false, {Level::safe, ShellCommandAnalyzer::kReadOnlyCommandReason}, "", {}};
}

// Always asked.
inline Analysis alwaysAsked(Level level, std::string reason, std::vector<std::string> patterns = {}) {
  RiskAssessment risk{level, std::move(reason)};
  return {std::nullopt, risk, false, risk, "", std::move(patterns)};
}

// Left to the mode.
inline Analysis approvable(std::string reason, std::vector<std::string> patterns) {
  return {std::nullopt, std::nullopt, false, {Level::mutating, std::move(reason)}, "", std::move(patterns)};
}

struct AnalysisCase {
  const char* name;
  std::string command;
  Analysis expected;
  std::vector<StoredPolicyRule> allow = {};
  std::vector<StoredPolicyRule> deny = {};
};

// Rows show by name in test listings.
inline void PrintTo(const AnalysisCase& row, std::ostream* os) { *os << row.name; }

}  // namespace velta::testing
