// A presenter for engine tests: answers from a script and records what it was asked.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "safety/policy/approval_presenting.h"

namespace velta::testing {

class ScriptedApprovals : public ApprovalPresenting {
 public:
  explicit ScriptedApprovals(std::vector<ApprovalResolution> answers = {})
      : answers_(answers.begin(), answers.end()) {}

  // Runs while the presenter "waits", before it answers.
  std::function<void()> whileWaiting;

  ApprovalResolution requestApproval(const ActionRequest& request, const RiskAssessment& risk,
                                     std::stop_token) override {
    if (whileWaiting) whileWaiting();
    std::lock_guard lock(mutex_);
    asked_.push_back({request, risk});
    if (answers_.empty()) return ApprovalResolution::deny();
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  struct Asked {
    ActionRequest request;
    RiskAssessment risk;
  };
  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::deque<ApprovalResolution> answers_;
  std::vector<Asked> asked_;
};

}  // namespace velta::testing
