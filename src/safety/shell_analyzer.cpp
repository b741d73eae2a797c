#include "safety/shell_analyzer.h"

#include "safety/command_tables.h"
#include "safety/shell_classification.h"
#include "safety/shell_lexer.h"
#include "safety/shell_paths.h"
#include "safety/shell_rules.h"

namespace velta::ShellCommandAnalyzer {

namespace detail {

std::optional<RiskAssessment> classifyDownloadPipe(const Pipeline& pipeline) {
  if (pipeline.segments.size() < 2) return std::nullopt;
  bool downloaded = false;
  for (const auto& segment : pipeline.segments) {
    auto words = stripWrappers(tokenize(segment));
    if (words.empty()) continue;
    std::string command = commandName(words.front());  // «/usr/bin/curl» counts as curl
    if (tables::isDownloadCommand(command)) {
      downloaded = true;
    } else if (downloaded && tables::isInterpreter(command)) {
      return RiskAssessment{RiskAssessment::Level::destructive,
                            "Pipes a network download directly into " + command + " — executes remote code."};
    }
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

using detail::Classification;

// What the parts of one line add up to.
class Findings {
 public:
  void add(const Classification& verdict, const std::vector<std::string>& words) {
    switch (verdict.kind) {
      case Classification::Case::hardDeny:
        if (!hardDenyReason_) hardDenyReason_ = verdict.reason;
        runnable_ = false;
        break;
      case Classification::Case::alwaysAsk:
        merge(verdict.risk);
        break;
      case Classification::Case::approvable:
        if (!firstApprovableReason_) firstApprovableReason_ = verdict.reason;
        patterns_.push_back(rememberPattern(words));
        runnable_ = false;
        break;
      case Classification::Case::workspaceScoped:
      case Classification::Case::remembered:
      case Classification::Case::readOnly:
        break;
    }
  }

  // Only a strictly higher level replaces the kept assessment.
  void merge(const RiskAssessment& risk) {
    if (!alwaysAsk_ || alwaysAsk_->level < risk.level) alwaysAsk_ = risk;
    runnable_ = false;
  }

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
    analysis.rememberablePatterns = std::move(patterns_);
    return analysis;
  }

 private:
  std::optional<std::string> hardDenyReason_;
  std::optional<RiskAssessment> alwaysAsk_;
  std::optional<std::string> firstApprovableReason_;
  std::vector<std::string> patterns_;
  bool runnable_ = true;
};

}  // namespace

Analysis analyze(std::string_view command, const std::filesystem::path& workspace,
                 const std::vector<StoredPolicyRule>& allowRules,
                 const std::vector<StoredPolicyRule>& denyRules) {
  if (isForkBomb(command)) {
    Analysis analysis;
    analysis.hardDenyReason = "Fork bomb.";
    analysis.allRunnableUnprompted = false;
    analysis.risk = {RiskAssessment::Level::destructive, "Fork bomb."};
    return analysis;
  }
  const std::string folder = standardizedFolder(workspace);
  Findings findings;
  auto judge = [&](std::string_view raw) {
    auto words = stripWrappers(tokenize(raw));
    if (words.empty()) return;  // a bare "env" or an assignment alone
    detail::HomePath home;      // read afresh for each part
    auto part = detail::makePart(words, raw, folder, allowRules, denyRules, home);
    findings.add(detail::classify(part), words);
  };
  for (const auto& pipeline : splitIntoPipelines(command)) {
    if (auto risk = detail::classifyDownloadPipe(pipeline)) findings.merge(*risk);
    for (const auto& segment : pipeline.segments) {
      judge(segment);
      // A substitution body is one part: neither split nor searched again.
      for (const auto& body : extractCommandSubstitutions(segment)) judge(body);
    }
  }
  return std::move(findings).result();
}

}  // namespace velta::ShellCommandAnalyzer
