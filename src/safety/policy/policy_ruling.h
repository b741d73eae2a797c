// What the policy gate answers: its verdict on one request (PolicyRuling), the action it clears
// to run (ClearedAction), and the refusal it throws (PolicyDenied). Plain values, never stored.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "model/execution_limit.h"
#include "model/agent_step.h"
#include "safety/terms/risk_assessment.h"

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
  // What the action was judged to do, whatever was shown: a line that only writes inside the
  // workspace runs unasked at `safe` risk, yet needs the workspace limit. Sets the limit it runs
  // under; not part of the verdict's equality.
  RiskAssessment::Level effect = RiskAssessment::Level::safe;
  // A destructive effect that is only writing these places outside the workspace: a yes lets the
  // workspace limit write them too, and opens nothing else. Empty: a yes at the destructive level
  // needs no limit. Not part of the verdict's equality.
  std::vector<std::string> writesOutside;

  static PolicyRuling allow(std::string reason) { return {Case::allow, std::move(reason), {}}; }
  static PolicyRuling ask(RiskAssessment risk) { return {Case::ask, {}, std::move(risk)}; }
  static PolicyRuling deny(std::string reason) { return {Case::deny, std::move(reason), {}}; }

  friend bool operator==(const PolicyRuling& a, const PolicyRuling& b) {
    return a.kind == b.kind && a.reason == b.reason && a.risk == b.risk;
  }
};

// An action that may run: the payload to carry out (the request's own, or the text the user
// edited it to) and how it was cleared. The tool carries out this payload, not the request's.
struct ClearedAction {
  std::string payload;
  PolicyDecisionRecord decision;
  // What the kernel holds the payload to, from the level that was cleared and who cleared it;
  // secrets stay closed under every limit but none.
  ExecutionLimit limit = ExecutionLimit::none;
  // Places outside the workspace the workspace limit writes too: those a destructive yes named.
  std::vector<std::string> alsoWritable;
  bool approvedByPerson = false;  // whatever the limit: the command gets the secret-shaped variables

  friend bool operator==(const ClearedAction&, const ClearedAction&) = default;
};

// The refusal of an action. `reason()` (and what()) is the whole user-facing text; callers put it
// into their own wording.
// Who let an action run.
enum class ClearedBy {
  nobody,     // it ran unasked: read-only, a remembered rule, autonomous mode
  automatic,  // an answer nobody typed (--yes, --allow-destructive)
  person,     // a person answered its card or prompt
};

// The limit for an action cleared at `level`: read-only for what only reads, the workspace for
// what changes things, and for a destructive or elevated level that was answered (a person, or
// --allow-destructive) the narrowest that lets what was asked happen: the workspace with
// `writesOutside` writable when that is all it does, else none. Secrets stay closed under every
// limit but none; secret-shaped variables reach only what a person approved.
ClearedAction withLimit(ClearedAction action, RiskAssessment::Level level, ClearedBy by,
                        const std::vector<std::string>& writesOutside = {});

// What a card asked at `level` says of the limit a yes runs under, after its reason: " Runs
// inside the workspace limit, also writing <places> (secrets stay closed)." or " Runs with no
// limit (secrets readable, among them <places>)."; empty below the destructive level.
std::string limitSentence(RiskAssessment::Level level, const std::vector<std::string>& writesOutside);

class PolicyDenied : public std::runtime_error {
 public:
  explicit PolicyDenied(const std::string& reason) : std::runtime_error(reason) {}
  std::string reason() const { return what(); }
};

}  // namespace velta
