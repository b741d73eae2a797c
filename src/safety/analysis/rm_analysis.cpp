// The rm rules: what an rm command deletes and whether it may leave the workspace.
#include "safety/programs/command_options.h"
#include "safety/places/far_writes.h"
#include "safety/analysis/shell_classification.h"
#include "safety/places/shell_paths.h"

#include <unordered_set>

namespace velta::ShellCommandAnalyzer::detail {

namespace {

struct RMAnalysis {
  bool recursive = false;
  bool force = false;
  bool targetsRootOrHome = false;
  bool mayLeaveWorkspace = false;
  std::string controlFile;  // a repository's control file (its .git folder too) it removes
};

RMAnalysis analyzeRM(const Part& part) {
  RMAnalysis result;
  const ReadArguments read = readArguments(optionSpec("rm"), part.args());
  result.recursive = read.has("rR", " recursive ");
  result.force = read.has("f", " force ");
  const std::vector<std::string_view>& targets = read.operands;  // a lone "-" included
  // A target written again deletes the same thing: each is judged once.
  std::unordered_set<std::string_view> judged;
  for (auto target : targets) {
    if (!judged.insert(target).second) continue;
    // «h/*» and «h/» reach through a link h to the home folder; «h» alone removes the link.
    const auto [where, located] = part.judge(target, target.ends_with('/') ? Part::Reach::follow : Part::Reach::entry);
    if (where != Part::Where::inside) result.mayLeaveWorkspace = true;
    if (where == Part::Where::runTime) continue;
    std::string_view trimmed = located;
    if (trimmed.size() >= 2 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (result.controlFile.empty() && FarWrites::isControlFile(trimmed)) result.controlFile = trimmed;
    std::string_view home = part.home.get();
    if (trimmed == "/" || trimmed == "/*" || trimmed == home ||
        (trimmed.size() == home.size() + 2 && trimmed.starts_with(home) && trimmed.ends_with("/*")) ||
        target == "/" || target == "/*" || target == "~" || target == "~/" || target == "$HOME") {
      result.targetsRootOrHome = true;
    }
  }
  return result;
}

}  // namespace

Classification classifyRM(const Part& part) {
  using Level = RiskAssessment::Level;
  RMAnalysis rm = analyzeRM(part);
  if (rm.targetsRootOrHome) {
    return Classification::hardDeny("rm targeting the filesystem root or the entire home directory.");
  }
  // Held by a limit, the repository's control files stay, and the rest goes: half a repository.
  // Only a person's answer runs it whole.
  if (!rm.controlFile.empty()) return Classification::alwaysAsk(Level::destructive, FarWrites::controlFileReason(rm.controlFile));
  if (!rm.recursive && !rm.force) {
    if (rm.mayLeaveWorkspace) return Classification::alwaysAsk(Level::destructive, "Deletes files outside the task workspace.");
    return Classification::approvable("Deletes files inside the workspace.");
  }
  if (rm.mayLeaveWorkspace) {
    return Classification::alwaysAsk(Level::destructive, std::string("rm ") + (rm.recursive ? "-r " : "") +
                                                             (rm.force ? "-f " : "") +
                                                             "on paths outside the task workspace.");
  }
  return Classification::approvable("Deletes files recursively inside the workspace.");
}

}  // namespace velta::ShellCommandAnalyzer::detail
