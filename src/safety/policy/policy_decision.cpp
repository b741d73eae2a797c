#include "safety/policy/policy_decision.h"

#include <algorithm>
#include <filesystem>

#include "safety/analysis/applescript_risk.h"
#include "safety/places/credential_places.h"
#include "safety/places/far_writes.h"
#include "safety/places/later_places.h"
#include "safety/places/own_records.h"
#include "safety/places/process_files.h"
#include "safety/analysis/shell_analyzer.h"
#include "safety/places/shell_paths.h"

namespace velta {

namespace {

using Level = RiskAssessment::Level;

PolicyRuling withEffect(PolicyRuling ruling, const ShellCommandAnalyzer::Analysis& analysis,
                        const std::filesystem::path& workspace) {
  ruling.effect = std::max(analysis.risk.level, analysis.writes ? Level::mutating : Level::safe);
  // A place that keeps a secret or runs later is no place a limit opens: writing it needs none.
  const bool held = std::any_of(analysis.writesOutside.begin(), analysis.writesOutside.end(), [&](const auto& place) {
    return CredentialPlaces::groupOfFile(place, workspace) || LaterPlaces::ofFile(place, workspace);
  });
  if (ruling.effect == Level::destructive && !held) ruling.writesOutside = analysis.writesOutside;
  return ruling;
}

PolicyRuling withEffect(PolicyRuling ruling, Level level) {
  ruling.effect = level;
  return ruling;
}

PolicyRuling decideShell(const ActionRequest& request, SafetyMode mode, const StoredPolicyRules& rules) {
  auto analysis = ShellCommandAnalyzer::analyze(request.payload, request.cwd, rules.allow, rules.deny);
  if (analysis.hardDenyReason) return PolicyRuling::deny(*analysis.hardDenyReason);
  const auto& cwd = request.cwd;
  if (analysis.alwaysAsk) return withEffect(PolicyRuling::ask(*analysis.alwaysAsk), analysis, cwd);
  if (mode == SafetyMode::manual) return withEffect(PolicyRuling::ask(analysis.risk), analysis, cwd);
  if (analysis.allRunnableUnprompted) return withEffect(PolicyRuling::allow(analysis.allowReason), analysis, cwd);
  if (mode == SafetyMode::guarded) return withEffect(PolicyRuling::ask(analysis.risk), analysis, cwd);
  return withEffect(PolicyRuling::allow(kAutonomousModePrefix + analysis.risk.reason), analysis, cwd);
}

PolicyRuling decideAppleScript(const ActionRequest& request, SafetyMode mode) {
  // Stored rules are never consulted for AppleScript.
  RiskAssessment risk = classifyAppleScriptSource(request.payload);
  if (risk.level == Level::mutating && mode == SafetyMode::autonomous) {
    return withEffect(PolicyRuling::allow(kAutonomousModePrefix + risk.reason), risk.level);
  }
  return withEffect(PolicyRuling::ask(risk), risk.level);
}

// A file tool's write into a place the kernel keeps from every contained command: a secret, or a
// place something runs later (the home's start-up files, settings and tool homes, the folders on
// PATH), wherever the workspace lies. The workspace holding it vouches for neither.
std::optional<RiskAssessment> placeHeldFromWrites(const ActionRequest& request) {
  if (auto group = CredentialPlaces::groupOfFile(request.payload, request.cwd)) {
    return RiskAssessment{Level::destructive, CredentialPlaces::reason(*group)};
  }
  if (auto later = LaterPlaces::ofFile(request.payload, request.cwd)) {
    return RiskAssessment{Level::destructive, LaterPlaces::reason(*later)};
  }
  return std::nullopt;
}

}  // namespace

PolicyRuling decidePolicy(const ActionRequest& request, SafetyMode mode, const StoredPolicyRules& rules) {
  switch (request.kind) {
    case ActionRequest::Kind::shellCommand:
      return decideShell(request, mode, rules);
    case ActionRequest::Kind::appleScript:
      return decideAppleScript(request, mode);
    case ActionRequest::Kind::fileWrite:
      if (OwnRecords::holds(request.payload, request.cwd)) {
        return PolicyRuling::ask({Level::destructive, OwnRecords::reason(request.payload)});
      }
      // A repository's control files, where the path's links lead, as for a command's writes. (A
      // file with other hard links is not asked: the tools replace the file whole, a new one under
      // this name, and its other names keep what they held.)
      if (std::string place = ShellCommandAnalyzer::realLocation(
              ShellCommandAnalyzer::standardizePath(request.payload)).value_or(request.payload);
          FarWrites::isControlFile(place)) {
        return PolicyRuling::ask({Level::destructive, FarWrites::controlFileReason(place)});
      }
      if (auto held = placeHeldFromWrites(request)) return PolicyRuling::ask(*held);
      if (mode == SafetyMode::manual) {
        return PolicyRuling::ask({Level::mutating, "Writes a file inside the task workspace."});
      }
      return PolicyRuling::allow("File write scoped to the task workspace.");
    case ActionRequest::Kind::fileWriteOutsideWorkspace:
      if (auto held = placeHeldFromWrites(request)) return PolicyRuling::ask(*held);
      return PolicyRuling::ask(
          {Level::destructive, "Writes to a file OUTSIDE the task workspace: " + request.payload});
    case ActionRequest::Kind::fileReadOutsideWorkspace:
      // The file tools run in the agent itself: its /proc/self is the process that holds the keys.
      if (readsProcessSecrets(std::filesystem::path(request.payload).lexically_normal().native(),
                              ProcessFileReader::agent)) {
        return PolicyRuling::ask({Level::destructive,
                                  "Reads a process's environment, memory or command line, or the agent's own "
                                  "process files: " + request.payload});
      }
      if (auto group = CredentialPlaces::groupOfFile(request.payload, request.cwd)) {
        return PolicyRuling::ask({Level::destructive, CredentialPlaces::reason(*group)});
      }
      return PolicyRuling::ask({Level::safe, "Reads a file outside the task workspace: " + request.payload});
  }
  return PolicyRuling::deny("Unknown action kind.");  // unreachable: every kind is handled above
}

}  // namespace velta
