/*
 * Decides whether an action may run, asks the user where the policy says so, and fixes the limit
 * the action runs under. clear() gets a ruling from evaluate(), puts an ask to the presenter, and
 * either returns a ClearedAction shaped by withLimit() or throws PolicyDenied. clearWithoutLimit()
 * asks a second question, about running a refused command once more under a wider limit. The mode
 * and the rules are shared between threads under mutex_, which is released before any analysis,
 * prompt or file write.
 */
#include "safety/policy/policy_engine.h"

#include <sys/stat.h>

#include <algorithm>

#include "safety/analysis/applescript_risk.h"
#include "safety/places/credential_places.h"
#include "safety/policy/policy_decision.h"
#include "safety/policy/policy_rules_file.h"
#include "safety/analysis/shell_analyzer.h"

namespace velta {

namespace {

constexpr const char* kUserDenied = "User denied the action.";
constexpr size_t kMaxRememberedPatterns = 5;

PolicyDecisionRecord decision(PolicyDecisionRecord::Ruling ruling, const RiskAssessment& risk) {
  return {ruling, std::string(enumName(risk.level)), risk.reason};
}

// "a, b, c" of the first `most`, then "and <n> more".
std::string namedList(const std::vector<std::string>& names, size_t most) {
  // Seven names with a most of 5 give the first five, then "and 2 more"; an empty list gives an
  // empty string.
  std::string named;
  for (size_t i = 0; i < names.size() && i < most; ++i) named += (i ? ", " : "") + names[i];
  if (names.size() > most) named += " and " + std::to_string(names.size() - most) + " more";
  return named;
}

}  // namespace

// Picks the limit from what the action does and who cleared it. limitSentence() tells the user the
// same choice in words, so a change to the destructive branches here needs the same change there.
ClearedAction withLimit(ClearedAction action, RiskAssessment::Level level, ClearedBy by,
                        const std::vector<std::string>& writesOutside) {
  using Level = RiskAssessment::Level;
  if (level == Level::safe) {
    action.limit = ExecutionLimit::readOnly;
  } else if (level == Level::mutating || by == ClearedBy::nobody) {
    // An action nobody was asked about stays in the workspace even when it is destructive, as
    // autonomous mode can allow.
    action.limit = ExecutionLimit::workspace;
  } else if (level == Level::destructive && !writesOutside.empty()) {
    // The places outside are known, so only those are opened in addition and the rest of the limit
    // stays.
    action.limit = ExecutionLimit::workspace;
    action.alsoWritable = writesOutside;
  } else {
    action.limit = ExecutionLimit::none;
  }
  // False for an automatic answer as well as for nobody.
  action.approvedByPerson = by == ClearedBy::person;
  return action;
}

// Empty below destructive, so the card then says nothing of a limit. The leading space lets
// clear() append the result straight to the risk's reason.
std::string limitSentence(RiskAssessment::Level level, const std::vector<std::string>& writesOutside) {
  if (level < RiskAssessment::Level::destructive) return {};
  if (level == RiskAssessment::Level::destructive && !writesOutside.empty()) {
    return " Runs inside the workspace limit, also writing " + namedList(writesOutside, 5) + " (secrets stay closed).";
  }
  // The user's own, as they stand now: what a yes would open.
  const std::string& home = CredentialPlaces::current().home();
  // Up to three credential places that exist under the home, in the order of entries(). lstat does
  // not follow links, so a link whose target is gone still counts. With no home known, or nothing
  // found, the sentence names none.
  std::vector<std::string> present;
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root != CredentialPlaces::Root::home || home.empty() || present.size() == 3) continue;
    struct stat info {};
    if (::lstat((home + "/" + std::string(entry.path)).c_str(), &info) == 0) present.push_back("~/" + std::string(entry.path));
  }
  return " Runs with no limit (secrets readable" + (present.empty() ? std::string() : ", among them " + namedList(present, 3)) +
         ").";
}

// Members are initialised in the order they are declared, so persistence_ must be declared before
// rules_, whose value is loaded through it.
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

// The rules behind the pointer are never changed in place: addRule() swaps in a new object, so a
// caller can go on reading its snapshot without the lock.
std::shared_ptr<const StoredPolicyRules> PolicyEngine::rulesSnapshot() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

StoredPolicyRules PolicyEngine::storedRules() const { return *rulesSnapshot(); }

PolicyRuling PolicyEngine::evaluate(const ActionRequest& request) const {
  SafetyMode mode;
  std::shared_ptr<const StoredPolicyRules> rules;
  {
    // Mode and rules are taken under one lock, so a ruling is made from a pair that was in force
    // at the same moment.
    std::lock_guard lock(mutex_);
    mode = mode_;
    rules = rules_;
  }
  return decidePolicy(request, mode, *rules);
}

// Returns only when the action may run; each refusal is a PolicyDenied carrying the reason. It can
// block for as long as the presenter waits for its answer.
ClearedAction PolicyEngine::clear(const ActionRequest& request, std::stop_token stop) {
  using Ruling = PolicyDecisionRecord::Ruling;
  PolicyRuling ruling = evaluate(request);
  switch (ruling.kind) {
    case PolicyRuling::Case::allow:
      // Recorded as "safe" whatever the analysis found: the mode let it run unasked.
      return withLimit({request.payload, {Ruling::autoAllowed, std::string("safe"), ruling.reason}}, ruling.effect,
                       ClearedBy::nobody);
    case PolicyRuling::Case::deny:
      throw PolicyDenied(ruling.reason);
    case PolicyRuling::Case::ask:
      break;
  }

  ActionRequest asked = request;
  // Fixed before the prompt, as rememberAllowRules() later stores no pattern that is absent from
  // this list.
  asked.rememberPatterns = patternsToRemember(request);
  // A command's card says the limit a yes runs it under, and so does its record.
  if (request.kind == ActionRequest::Kind::shellCommand) {
    ruling.risk.reason += limitSentence(ruling.effect, ruling.writesOutside);
  }
  // Stays a denial when there is no presenter or the run has already stopped, so an unasked
  // question never clears anything.
  ApprovalResolution answer = ApprovalResolution::deny();
  if (approvals_ && !stop.stop_requested()) {
    answer = approvals_->requestApproval(asked, ruling.risk, stop);  // no lock held
  }
  // A stop wins even over a yes that arrived meanwhile. This must come before the switch, or an
  // allow rule could still be stored for a cancelled run.
  if (stop.stop_requested()) answer = ApprovalResolution::cancelled();

  const ClearedBy by = answer.byPerson ? ClearedBy::person : ClearedBy::automatic;
  switch (answer.kind) {
    case ApprovalResolution::Case::approveAndRemember:
      rememberAllowRules(asked);
      [[fallthrough]];
    case ApprovalResolution::Case::approve:
      return withLimit({request.payload, decision(Ruling::approvedByUser, ruling.risk)}, ruling.effect, by,
                       ruling.writesOutside);
    case ApprovalResolution::Case::deny:
      throw PolicyDenied(answer.denialReason.empty() ? std::string(kUserDenied) : answer.denialReason);
    case ApprovalResolution::Case::approveEdited:
      break;
  }
  // The edit starts from the original request and replaces only the payload. The lower of the two
  // levels then sets the limit: a destructive command edited into a safe one runs read-only, and a
  // mutating one edited into a destructive one stays in the workspace.
  ActionRequest edited = request;
  edited.payload = answer.editedPayload;
  // Ruled on with the mode and rules in force now; the user is not asked again.
  PolicyRuling again = evaluate(edited);
  if (again.kind == PolicyRuling::Case::deny) {
    throw PolicyDenied("Edited command is on the hard denylist: " + again.reason);
  }
  // Held to what the edited text does, but never looser than the level that was approved: the
  // places the edited text writes, else those the card named.
  return withLimit({edited.payload, decision(Ruling::editedAndApproved, ruling.risk)},
                   std::min(again.effect, ruling.effect), by,
                   again.writesOutside.empty() ? ruling.writesOutside : again.writesOutside);
}

// Returning normally is the yes; every other outcome throws. alsoWrite counts only when the new
// limit is the workspace, and secrets are named only when it is not.
void PolicyEngine::clearWithoutLimit(const ActionRequest& request, const std::string& refusal, ExecutionLimit to,
                                     const std::vector<std::string>& secrets, std::stop_token stop,
                                     const std::string& alsoWrite) {
  ActionRequest asked = request;
  asked.withoutLimit = true;
  // The answer holds for one run, so the card gets no patterns, and approveAndRemember below
  // counts as a plain approval that stores nothing.
  asked.rememberPatterns.clear();
  const bool workspace = to == ExecutionLimit::workspace;
  // The question says all the answer opens: secrets only ever open with no limit.
  const std::string named = namedList(secrets, 5);
  const bool narrow = workspace && !alsoWrite.empty();
  // Mutating only for the plain workspace limit; naming an extra place to write, or lifting the
  // limit, makes the question destructive.
  RiskAssessment risk{workspace && !narrow ? RiskAssessment::Level::mutating : RiskAssessment::Level::destructive,
                      refusal + (narrow      ? ". Run the same command once more inside the workspace limit, also "
                                               "letting it write " + alsoWrite + " (secrets stay closed)?"
                                 : workspace ? ". Run the same command once more inside the workspace limit (secrets "
                                               "stay closed)?"
                                             : ". Run the same command once more with no limit (secrets readable" +
                                                   (named.empty() ? std::string() : ", among them " + named) + ")?")};
  ApprovalResolution answer = ApprovalResolution::deny();
  if (approvals_ && !stop.stop_requested()) answer = approvals_->requestApproval(asked, risk, stop);
  if (stop.stop_requested()) answer = ApprovalResolution::cancelled();
  switch (answer.kind) {
    case ApprovalResolution::Case::approve:
    case ApprovalResolution::Case::approveAndRemember:
      // Stricter than clear(), which accepts an automatic approval.
      if (!answer.byPerson) throw PolicyDenied("Only a person can lift a limit.");
      return;
    case ApprovalResolution::Case::approveEdited:
      throw PolicyDenied("Only the same command can run once more without its limit.");
    case ApprovalResolution::Case::deny:
      throw PolicyDenied(answer.denialReason.empty() ? std::string(kUserDenied) : answer.denialReason);
  }
}

std::vector<std::string> PolicyEngine::patternsToRemember(const ActionRequest& request) const {
  if (request.kind != ActionRequest::Kind::shellCommand) return {};
  auto rules = rulesSnapshot();
  auto analysis = ShellCommandAnalyzer::analyze(request.payload, request.cwd, rules->allow, rules->deny);
  const auto& found = analysis.rememberablePatterns;
  std::vector<std::string> patterns;
  // The cap counts places in the list before duplicates are dropped: a, a, b, c, d, e looks at the
  // first five and yields a, b, c, d.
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

// Memory first, then the file: the rule is in force for the next evaluate() even if saving fails.
// A rule already held returns before the file is touched.
void PolicyEngine::addRule(PolicyRuleList list, const StoredPolicyRule& rule) {
  {
    std::lock_guard lock(mutex_);
    const auto& current = list == PolicyRuleList::allow ? rules_->allow : rules_->deny;
    if (std::find(current.begin(), current.end(), rule) != current.end()) return;
    // A changed copy replaces the old object, because snapshots handed out earlier may still be in
    // use on other threads.
    auto updated = std::make_shared<StoredPolicyRules>(*rules_);
    (list == PolicyRuleList::allow ? updated->allow : updated->deny).push_back(rule);
    rules_ = std::move(updated);
  }
  // Outside the lock, so a slow disk does not hold up rulings on other threads, and the callback
  // below may call the engine again without a deadlock on mutex_.
  const PolicyRulesEditResult result = addPolicyRuleToFile(persistence_, list, rule);
  const bool saved = result.outcome == PolicyRulesEdit::written || result.outcome == PolicyRulesEdit::unchanged;
  if (!saved && ruleNotSaved_) ruleNotSaved_("Rule not saved, it holds for this run only: " + result.problem);
}

// The same classifier decidePolicy() uses for AppleScript; neither the mode nor the stored rules
// play a part.
RiskAssessment PolicyEngine::classifyAppleScript(std::string_view source) {
  return classifyAppleScriptSource(source);
}

}  // namespace velta
