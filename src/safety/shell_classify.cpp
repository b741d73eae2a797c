// The verdict on one part of a command line: stored deny rules, the fork bomb, the circuit
// breakers, output redirection, then the allow sets.
#include "platform/folders.h"
#include "safety/command_tables.h"
#include "safety/shell_classification.h"
#include "safety/shell_paths.h"
#include "safety/shell_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

using Level = RiskAssessment::Level;

std::string_view HomePath::get() {
  if (!path_) path_ = standardizePath(homeDirectory().native());
  return *path_;
}

std::string Part::resolve(std::string_view word) const {
  return resolvePathInFolder(word, workspace, home.get());
}

bool Part::inside(std::string_view resolvedPath) const { return isInsideFolder(resolvedPath, workspace); }

Part makePart(const std::vector<std::string>& words, std::string_view raw, std::string_view workspace,
              const std::vector<StoredPolicyRule>& allowRules,
              const std::vector<StoredPolicyRule>& denyRules, HomePath& home) {
  Part part{words, raw, workspace, allowRules, denyRules, home};
  part.name = commandName(words.front());
  std::string unescaped;
  for (char c : words.front()) {
    if (c != '\\') unescaped += c;
  }
  part.plainName = !namesCommandByPath(unescaped);
  return part;
}

namespace {

// Where the part's first output redirection points.
struct Redirection {
  std::optional<Classification> verdict;  // decided by the target alone
  bool insideWorkspace = false;
};

Redirection classifyRedirection(const Part& part) {
  auto target = redirectionTarget(part.raw);
  if (!target) return {};
  if (isUnresolvable(*target)) {
    return {Classification::alwaysAsk(Level::destructive,
                                      "Redirects output to a variable-based path (" + *target +
                                          ") — cannot verify it stays inside the workspace."),
            false};
  }
  std::string path = part.resolve(*target);
  if (part.inside(path)) return {std::nullopt, true};
  if (path.starts_with("/System/")) return {Classification::hardDeny("Redirects output into /System."), false};
  if (path.starts_with("/dev/")) return {};  // «> /dev/null» writes nothing that stays
  if (tables::isProtectedPath(path)) {
    return {Classification::alwaysAsk(Level::destructive,
                                      "Redirects output into a protected system path (" + path + ")."),
            false};
  }
  return {Classification::alwaysAsk(Level::destructive,
                                    "Redirects output to a file outside the task workspace (" + path + ")."),
          false};
}

}  // namespace

Classification classify(const Part& part) {
  if (auto rule = matchDenyRule(part.words, part.denyRules)) {
    return Classification::hardDeny("Matches your deny rule “" + rule->pattern + "”.");
  }
  if (isForkBomb(part.raw)) return Classification::hardDeny("Fork bomb.");
  if (auto verdict = classifyCircuitBreakers(part)) return *verdict;

  Redirection redirection = classifyRedirection(part);
  if (redirection.verdict) return *redirection.verdict;
  Classification verdict = classifyAllowSets(part);
  // A write into the workspace by redirection only vouches for a command that is harmless
  // itself: «python3 x.py > out.txt» is judged as «python3 x.py».
  if (redirection.insideWorkspace && (verdict.kind == Classification::Case::readOnly ||
                                      verdict.kind == Classification::Case::remembered)) {
    return Classification::workspaceScoped("Writes a file inside the workspace via redirection.");
  }
  return verdict;
}

}  // namespace velta::ShellCommandAnalyzer::detail
