#include "safety/policy_engine.h"

#include <algorithm>

#include "safety/applescript_risk.h"
#include "safety/policy_decision.h"
#include "safety/policy_rules_file.h"
#include "safety/shell_analyzer.h"

namespace velta {

namespace {

constexpr const char* kUserDenied = "User denied the action.";
constexpr size_t kMaxRememberedPatterns = 5;

PolicyDecisionRecord decision(PolicyDecisionRecord::Ruling ruling, const RiskAssessment& risk) {
  return {ruling, std::string(enumName(risk.level)), risk.reason};
}

}  // namespace

PolicyEngine::PolicyEngine(SafetyMode mode, std::shared_ptr<ApprovalPresenting> approvals,
                           PersistenceService persistence)
    : approvals_(std::move(approvals)),
      persistence_(std::move(persistence)),
      mode_(mode),
      rules_(std::make_shared<const StoredPolicyRules>(loadPolicyRules(persistence_))) {}

SafetyMode PolicyEngine::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void PolicyEngine::setMode(SafetyMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

std::shared_ptr<const StoredPolicyRules> PolicyEngine::rulesSnapshot() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

StoredPolicyRules PolicyEngine::storedRules() const { return *rulesSnapshot(); }

PolicyRuling PolicyEngine::evaluate(const ActionRequest& request) const {
  SafetyMode mode;
  std::shared_ptr<const StoredPolicyRules> rules;
  {
    std::lock_guard lock(mutex_);
    mode = mode_;
    rules = rules_;
  }
  return decidePolicy(request, mode, *rules);
}

ClearedAction PolicyEngine::clear(const ActionRequest& request, std::stop_token stop) {
  using Ruling = PolicyDecisionRecord::Ruling;
  PolicyRuling ruling = evaluate(request);
  switch (ruling.kind) {
    case PolicyRuling::Case::allow:
      // Recorded as "safe" whatever the analysis found: the mode let it run unasked.
      return {request.payload, {Ruling::autoAllowed, std::string("safe"), ruling.reason}};
    case PolicyRuling::Case::deny:
      throw PolicyDenied(ruling.reason);
    case PolicyRuling::Case::ask:
      break;
  }

  ActionRequest asked = request;
  asked.rememberPatterns = patternsToRemember(request);
  ApprovalResolution answer = ApprovalResolution::deny();
  if (approvals_ && !stop.stop_requested()) {
    answer = approvals_->requestApproval(asked, ruling.risk, stop);  // no lock held
  }
  if (stop.stop_requested()) answer = ApprovalResolution::cancelled();

  switch (answer.kind) {
    case ApprovalResolution::Case::approve:
      return {request.payload, decision(Ruling::approvedByUser, ruling.risk)};
    case ApprovalResolution::Case::approveAndRemember:
      rememberAllowRules(asked);
      return {request.payload, decision(Ruling::approvedByUser, ruling.risk)};
    case ApprovalResolution::Case::deny:
      throw PolicyDenied(answer.denialReason.empty() ? std::string(kUserDenied) : answer.denialReason);
    case ApprovalResolution::Case::approveEdited:
      break;
  }
  ActionRequest edited = request;
  edited.payload = answer.editedPayload;
  // Ruled on with the mode and rules in force now; the user is not asked again.
  PolicyRuling again = evaluate(edited);
  if (again.kind == PolicyRuling::Case::deny) {
    throw PolicyDenied("Edited command is on the hard denylist: " + again.reason);
  }
  return {edited.payload, decision(Ruling::editedAndApproved, ruling.risk)};
}

std::vector<std::string> PolicyEngine::patternsToRemember(const ActionRequest& request) const {
  if (request.kind != ActionRequest::Kind::shellCommand) return {};
  auto rules = rulesSnapshot();
  auto analysis = ShellCommandAnalyzer::analyze(request.payload, request.cwd, rules->allow, rules->deny);
  const auto& found = analysis.rememberablePatterns;
  std::vector<std::string> patterns;
  for (size_t i = 0; i < std::min(found.size(), kMaxRememberedPatterns); ++i) {
    if (std::find(patterns.begin(), patterns.end(), found[i]) == patterns.end()) patterns.push_back(found[i]);
  }
  return patterns;
}

void PolicyEngine::rememberAllowRules(const ActionRequest& asked) {
  // Analysed again with the rules in force now, and never more than the prompt showed.
  for (const std::string& pattern : patternsToRemember(asked)) {
    const auto& shown = asked.rememberPatterns;
    if (std::find(shown.begin(), shown.end(), pattern) == shown.end()) continue;
    addRule(PolicyRuleList::allow, {"bash", pattern});
  }
}

void PolicyEngine::addAllowRule(const StoredPolicyRule& rule) { addRule(PolicyRuleList::allow, rule); }

void PolicyEngine::addDenyRule(const StoredPolicyRule& rule) { addRule(PolicyRuleList::deny, rule); }

void PolicyEngine::addRule(PolicyRuleList list, const StoredPolicyRule& rule) {
  {
    std::lock_guard lock(mutex_);
    const auto& current = list == PolicyRuleList::allow ? rules_->allow : rules_->deny;
    if (std::find(current.begin(), current.end(), rule) != current.end()) return;
    auto updated = std::make_shared<StoredPolicyRules>(*rules_);
    (list == PolicyRuleList::allow ? updated->allow : updated->deny).push_back(rule);
    rules_ = std::move(updated);
  }
  const PolicyRulesEditResult result = addPolicyRuleToFile(persistence_, list, rule);
  const bool saved = result.outcome == PolicyRulesEdit::written || result.outcome == PolicyRulesEdit::unchanged;
  if (!saved && ruleNotSaved_) ruleNotSaved_("Rule not saved, it holds for this run only: " + result.problem);
}

RiskAssessment PolicyEngine::classifyAppleScript(std::string_view source) {
  return classifyAppleScriptSource(source);
}

}  // namespace velta
