// PolicyEngine: the one gate every side-effecting action (and every file read outside the
// workspace) passes before it happens. One engine serves one run.
//
// Thread rule: every operation may be called from any thread at any time. The engine's state
// (mode and rules) sits behind one mutex that is held only to copy or change it, never while the
// approval presenter waits, the analysis runs or the rules file is written: other rulings, other
// clear() calls (which may reach the presenter too), rule additions and mode changes proceed
// while a prompt is open, and an answer is acted on with the mode and rules current when it
// arrives.
//
// Outcomes of clear(): a ClearedAction (the payload to carry out and how it was cleared), or
// PolicyDenied carrying the refusal's whole user-facing reason. Nothing else is thrown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include "model/persistence.h"
#include "safety/terms/action_request.h"
#include "safety/policy/approval_presenting.h"
#include "safety/policy/policy_rules_file.h"
#include "safety/policy/policy_ruling.h"
#include "safety/terms/risk_assessment.h"
#include "model/safety_mode.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta {

class PolicyEngine {
 public:
  // Reads the stored rules once, from "policy-rules.json" in the persistence root: a missing file
  // means no rules; one that exists but cannot be used throws PolicyRulesError, so no engine runs
  // without the user's deny rules. `approvals` is kept for the engine's whole life; a null
  // presenter answers deny.
  PolicyEngine(SafetyMode mode, std::shared_ptr<ApprovalPresenting> approvals, PersistenceService persistence);

  SafetyMode mode() const;
  // Every ruling made afterwards uses the new mode, including the re-evaluation of an edited
  // payload for a clear() still waiting for the user.
  void setMode(SafetyMode mode);

  // The ruling on a request; never asks, never changes state, never throws.
  PolicyRuling evaluate(const ActionRequest& request) const;

  // Rules on the request and, when the ruling is to ask, blocks on the presenter until the user
  // answers. A stopped `stop` (the run was stopped) refuses whatever is still to be asked.
  // Throws PolicyDenied.
  ClearedAction clear(const ActionRequest& request, std::stop_token stop = {});

  // Asks, whatever the mode or rules, whether a command whose limit refused something (`refusal`,
  // one line) may run once more under the looser limit `to`: the workspace at the mutating level,
  // with secrets still closed, or at the destructive level when it also lets the command write
  // `alsoWrite` outside the workspace; none at the destructive one, which names the `secrets` the
  // refusals named. Returns when a person approved; an answer nobody typed, an edit or a denial
  // throws PolicyDenied. Remembers nothing.
  void clearWithoutLimit(const ActionRequest& request, const std::string& refusal, ExecutionLimit to,
                         const std::vector<std::string>& secrets = {}, std::stop_token stop = {},
                         const std::string& alsoWrite = {});

  // Appends the rule unless an equal one is in that list already, and then adds it to the rules
  // file too (never to one that exists but does not decode). An equal rule writes nothing.
  void addAllowRule(const StoredPolicyRule& rule);
  void addDenyRule(const StoredPolicyRule& rule);

  // Called, on the thread that added the rule, with one line saying why a rule this engine
  // remembered is not in the rules file. Set before the engine is shared.
  void setRuleNotSavedHandler(std::function<void(std::string)> handler) { ruleNotSaved_ = std::move(handler); }

  // The rules in force for this engine: the file's as read when it was built, plus its own.
  StoredPolicyRules storedRules() const;

  // The risk of an AppleScript source; outside the engine's state, callable from anywhere.
  static RiskAssessment classifyAppleScript(std::string_view source);

 private:
  void addRule(PolicyRuleList list, const StoredPolicyRule& rule);
  // The patterns approving and remembering the request would store now: the first five the
  // analysis gives, each once; none for any kind but a shell command.
  std::vector<std::string> patternsToRemember(const ActionRequest& request) const;
  // Stores those of patternsToRemember() that `asked` listed when it was put to the user.
  void rememberAllowRules(const ActionRequest& asked);
  std::shared_ptr<const StoredPolicyRules> rulesSnapshot() const;

  // Constant after construction.
  const std::shared_ptr<ApprovalPresenting> approvals_;
  const PersistenceService persistence_;
  std::function<void(std::string)> ruleNotSaved_;

  mutable std::mutex mutex_;
  // Guarded by mutex.
  SafetyMode mode_;
  std::shared_ptr<const StoredPolicyRules> rules_;  // replaced, never changed in place
};

}  // namespace velta
