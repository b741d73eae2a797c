// ApprovalPresenting: how the policy gate asks the user about one action, and the answer.
//
// Thread rule: the engine calls requestApproval from the thread of the tool whose action is
// asked about, never from the user interface's thread, and may call it again from another tool's
// thread while an earlier call still waits. An implementation must tolerate that.
#pragma once

#include <stop_token>
#include <string>

#include "safety/terms/action_request.h"
#include "safety/terms/risk_assessment.h"

namespace velta {

struct ApprovalResolution {
  enum class Case {
    approve,
    approveAndRemember,  // approve, and store allow rules so the same command runs by itself
    approveEdited,       // run `editedPayload` instead
    deny,
  };

  Case kind = Case::deny;
  std::string editedPayload;  // approveEdited only
  // deny only: what refused the action when no user answered (the run was cancelled at the
  // prompt, an automatic answer); empty when the user denied it.
  std::string denialReason;
  // False for an answer nobody typed (--yes): what it clears runs held tighter.
  bool byPerson = true;

  static ApprovalResolution approve() { return {Case::approve, {}}; }
  static ApprovalResolution approvedAutomatically() { return {Case::approve, {}, {}, false}; }
  static ApprovalResolution approveAndRemember() { return {Case::approveAndRemember, {}}; }
  static ApprovalResolution approveEdited(std::string text) {
    return {Case::approveEdited, std::move(text)};
  }
  static ApprovalResolution deny() { return {Case::deny, {}}; }
  static ApprovalResolution denyBecause(std::string reason) { return {Case::deny, {}, std::move(reason)}; }
  // The run was stopped while the action waited for its answer.
  static ApprovalResolution cancelled() { return denyBecause("The run was cancelled before the action was answered."); }

  friend bool operator==(const ApprovalResolution&, const ApprovalResolution&) = default;
};

class ApprovalPresenting {
 public:
  virtual ~ApprovalPresenting() = default;

  // Blocks until the user answers, however long that takes. Never throws: a presenter that
  // cannot or will not ask answers deny, and so does one whose `stop` is requested (the run
  // was stopped) before or while it waits.
  virtual ApprovalResolution requestApproval(const ActionRequest& request,
                                             const RiskAssessment& risk,
                                             std::stop_token stop) = 0;
};

}  // namespace velta
