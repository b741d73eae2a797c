// Internal to the shell-command analysis: the verdict on one part of a command line (a simple
// command or a command substitution) and the rules that reach it. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safety/risk_assessment.h"
#include "safety/shell_lexer.h"
#include "safety/stored_policy_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

struct Classification {
  enum class Case {
    hardDeny,         // refuse; `reason`
    alwaysAsk,        // ask in every mode; `risk`
    approvable,       // changes something; the mode decides; can be remembered; `reason`
    workspaceScoped,  // writes only inside the workspace
    remembered,       // covered by a stored allow rule
    readOnly,         // harmless
  };

  Case kind = Case::readOnly;
  std::string reason;
  RiskAssessment risk;

  static Classification hardDeny(std::string reason) { return {Case::hardDeny, std::move(reason), {}}; }
  static Classification alwaysAsk(RiskAssessment::Level level, std::string reason) {
    return {Case::alwaysAsk, {}, {level, std::move(reason)}};
  }
  static Classification approvable(std::string reason) { return {Case::approvable, std::move(reason), {}}; }
  static Classification workspaceScoped(std::string reason) {
    return {Case::workspaceScoped, std::move(reason), {}};
  }
  static Classification remembered(std::string reason) { return {Case::remembered, std::move(reason), {}}; }
  static Classification readOnly() { return {Case::readOnly, {}, {}}; }
};

// The user's home path, standardised, read on first use for one part.
class HomePath {
 public:
  std::string_view get();

 private:
  std::optional<std::string> path_;
};

// What one part is judged on.
struct Part {
  const std::vector<std::string>& words;  // non-empty
  std::string_view raw;                   // the segment or substitution text
  std::string_view workspace;             // standardised workspace folder
  const std::vector<StoredPolicyRule>& allowRules;
  const std::vector<StoredPolicyRule>& denyRules;
  HomePath& home;

  // commandName() of the first word: what the built-in rules and deny rules compare.
  std::string name;
  // The first word names no path, so a read-only table may vouch for it.
  bool plainName = true;

  std::span<const std::string> args() const { return std::span(words).subspan(1); }
  std::string resolve(std::string_view word) const;
  bool inside(std::string_view resolvedPath) const;
};

Part makePart(const std::vector<std::string>& words, std::string_view raw, std::string_view workspace,
              const std::vector<StoredPolicyRule>& allowRules,
              const std::vector<StoredPolicyRule>& denyRules, HomePath& home);

// The verdict on one part: the rules in their fixed order, the first that applies decides.
Classification classify(const Part& part);

// Rules 3 to 20 (the circuit breakers on named commands), or none when none applies.
std::optional<Classification> classifyCircuitBreakers(const Part& part);

// The rm rules: always a verdict.
Classification classifyRM(const Part& part);

// Rules 22 to 29 (remembered allow rules, git, find and the read-only sets): always a verdict.
Classification classifyAllowSets(const Part& part);

// A pipeline that pipes a download into an interpreter, or none.
std::optional<RiskAssessment> classifyDownloadPipe(const Pipeline& pipeline);

}  // namespace velta::ShellCommandAnalyzer::detail
