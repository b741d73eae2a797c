// Internal to the shell-command analysis: what the parts of one command line add up to. Not
// thread-safe; one per analysis.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "safety/analysis/shell_analyzer.h"
#include "safety/analysis/shell_classification.h"
#include "safety/analysis/shell_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

class Findings {
 public:
  // `remember`: whether approving the line may remember an allow rule for this part.
  void add(const Classification& verdict, const std::vector<std::string>& words, bool remember) {
    switch (verdict.kind) {
      case Classification::Case::hardDeny:
        if (!hardDenyReason_) hardDenyReason_ = verdict.reason;
        runnable_ = false;
        break;
      case Classification::Case::alwaysAsk:
        merge(verdict.risk, verdict.writesOutside);
        break;
      case Classification::Case::approvable:
        if (!firstApprovableReason_) firstApprovableReason_ = verdict.reason;
        if (auto pattern = remember ? rememberablePattern(words) : std::nullopt) patterns_.push_back(*pattern);
        runnable_ = false;
        break;
      case Classification::Case::workspaceScoped:
      case Classification::Case::remembered:
        writes_ = true;
        break;
      case Classification::Case::readOnly:
        break;
    }
  }

  // A write the line makes whatever its commands are judged to be («env > f», «ls &> f»): the
  // limit it runs under must let it through.
  void wrote() { writes_ = true; }

  // Only a strictly higher level replaces the kept assessment. A destructive or higher question
  // asked for anything but writing `writesOutside` makes a yes to the line need no limit.
  void merge(const RiskAssessment& risk, const std::vector<std::string>& writesOutside = {}) {
    if (!alwaysAsk_ || alwaysAsk_->level < risk.level) alwaysAsk_ = risk;
    runnable_ = false;
    if (risk.level < RiskAssessment::Level::destructive) return;
    if (risk.level > RiskAssessment::Level::destructive || writesOutside.empty()) {
      needsNoLimit_ = true;
      return;
    }
    for (const std::string& place : writesOutside) {
      if (std::find(writtenOutside_.begin(), writtenOutside_.end(), place) == writtenOutside_.end()) {
        writtenOutside_.push_back(place);
      }
    }
  }

  // Whether the line is asked at `level` or higher already, so no merge at that level changes it.
  bool asksAtLeast(RiskAssessment::Level level) const { return alwaysAsk_ && alwaysAsk_->level >= level; }

  // Whether a yes to the line as judged so far needs no limit.
  bool needsNoLimit() const { return needsNoLimit_; }

  Analysis result() && {
    Analysis analysis;
    analysis.hardDenyReason = std::move(hardDenyReason_);
    analysis.alwaysAsk = alwaysAsk_;
    analysis.allRunnableUnprompted = runnable_;
    if (alwaysAsk_) {
      analysis.risk = *alwaysAsk_;
    } else if (firstApprovableReason_) {
      analysis.risk = {RiskAssessment::Level::mutating, *firstApprovableReason_};
    } else {
      analysis.risk = {RiskAssessment::Level::safe, kReadOnlyCommandReason};
    }
    analysis.allowReason = runnable_ ? kAllRunnableReason : "";
    analysis.writes = writes_;
    analysis.rememberablePatterns = std::move(patterns_);
    if (!needsNoLimit_) analysis.writesOutside = std::move(writtenOutside_);
    return analysis;
  }

 private:
  std::optional<std::string> hardDenyReason_;
  std::optional<RiskAssessment> alwaysAsk_;
  std::optional<std::string> firstApprovableReason_;
  std::vector<std::string> patterns_;
  bool runnable_ = true;
  bool writes_ = false;
  std::vector<std::string> writtenOutside_;
  bool needsNoLimit_ = false;
};

}  // namespace velta::ShellCommandAnalyzer::detail
