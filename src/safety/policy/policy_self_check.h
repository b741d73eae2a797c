// PolicyEngineSelfCheck: the built-in test of the policy gate. It builds three real engines
// (manual, guarded, autonomous) over a throw-away folder, puts a fixed list of 38 requests to
// them with evaluate(), prints one "PASS  <name>" or "FAIL  <name>" line per check and the
// summary "<passed> passed, <failed> failed", removes the folder, and returns whether nothing
// failed. It runs no command and asks no one.
//
// Thread rule: run() may be called from any thread; each call has its own engines and folder.
#pragma once

#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "safety/policy/approval_presenting.h"
#include "safety/policy/policy_rules_file.h"
#include "safety/policy/policy_ruling.h"
#include "model/safety_mode.h"

namespace velta {

// A presenter that answers deny to every request at once.
class DenyAllApprovals final : public ApprovalPresenting {
 public:
  ApprovalResolution requestApproval(const ActionRequest&, const RiskAssessment&, std::stop_token) override {
    return ApprovalResolution::deny();
  }
};

struct PolicyCheck {
  struct RuleAddition {
    PolicyRuleList list;
    StoredPolicyRule rule;
  };

  std::string name;
  SafetyMode mode;  // which of the three engines rules
  ActionRequest::Kind kind;
  std::string payload;
  bool payloadInWorkspace = false;  // the payload is a file name joined to the workspace folder
  PolicyRuling::Case expected;      // only the ruling's case is compared
  std::optional<RuleAddition> before;  // a rule added to that engine first
};

struct PolicyEngineSelfCheck {
  PolicyEngineSelfCheck() = delete;

  // The 38 checks, in order.
  static const std::vector<PolicyCheck>& checks();

  static bool run(std::ostream& out);
  static bool run();  // to standard output
  // The same run over another list of checks.
  static bool run(std::ostream& out, const std::vector<PolicyCheck>& checks);
};

}  // namespace velta
