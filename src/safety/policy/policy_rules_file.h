// Reading and updating "policy-rules.json" under the persistence root.
//
// Thread rule: callable from any thread. Every update holds an exclusive lock on
// "policy-rules.json.lock" beside the file from its read to its write, so two engines, or the app
// and the command line, adding rules at once all land in the file.
//
// Outcomes: a missing file reads as no rules, silently. A file that exists but cannot be read
// or decoded is never overwritten: loading it throws PolicyRulesError (a run must not start
// without the user's deny rules), and an update prints one line on standard error instead. A
// failed write (or lock) is reported by result and, for an engine's rule, on standard error.
#pragma once

#include <stdexcept>
#include <string>

#include "model/persistence.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta {

enum class PolicyRuleList { allow, deny };

// The rules file exists but cannot be used; what() names the file and says why.
class PolicyRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws PolicyRulesError.
StoredPolicyRules loadPolicyRules(const PersistenceService& persistence);

// The file as it is now, telling a missing file (no rules) from one that cannot be used.
struct PolicyRulesRead {
  enum class State { missing, read, unusable };
  State state = State::missing;
  StoredPolicyRules rules;
  std::string problem;  // when unusable: what is wrong, naming the file
};
PolicyRulesRead readPolicyRulesFile(const PersistenceService& persistence);

// What one read-modify-write did. An unusable file is left unchanged.
enum class PolicyRulesEdit { written, unchanged, unusable, writeFailed };
struct PolicyRulesEditResult {
  PolicyRulesEdit outcome = PolicyRulesEdit::unchanged;
  std::string problem;  // unusable or writeFailed: why
};

// Appends `rule` to the chosen list as the file holds it now; an equal rule there already
// rewrites nothing.
PolicyRulesEditResult addPolicyRule(const PersistenceService& persistence, PolicyRuleList list,
                                    const StoredPolicyRule& rule);
// Removes every rule equal to `rule` from the chosen list as the file holds it now; the others
// keep their order. Nothing to remove rewrites nothing.
PolicyRulesEditResult removePolicyRule(const PersistenceService& persistence, PolicyRuleList list,
                                       const StoredPolicyRule& rule);

// Re-reads the file and appends `rule` to the chosen list of what is there, unless an equal rule
// is there already, so rules that someone else wrote since the engine read the file survive. A
// rule not saved is said on standard error.
PolicyRulesEditResult addPolicyRuleToFile(const PersistenceService& persistence, PolicyRuleList list,
                         const StoredPolicyRule& rule);

}  // namespace velta
