// The risk analysis of a shell command line: what must be refused, what must always be asked,
// whether it could run without asking, how risky it is overall, and which allow-rule patterns
// would cover it. It knows nothing of safety modes or the user; the policy engine turns the
// result into a ruling. A pure function (it reads only the home folder path, the password
// database for «~name», and symbolic links: those before a «..» and those below the
// workspace); safe from any thread; never throws on any input.
//
// It reads the line as bash would run it: a command given by another spelling (a path,
// backslashes, quotes, wrappers, keywords, a cd before it, a nested bash -c or eval, what sudo
// or find -exec runs) gets at least the verdict of the plain spelling, and what it cannot know
// before the line runs (a command name from a variable, targets from standard input, a folder
// from a variable) is always asked as destructive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safety/terms/risk_assessment.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta::ShellCommandAnalyzer {

struct Analysis {
  // The reason of the first refused part in command order; present when nothing may run.
  std::optional<std::string> hardDenyReason;
  // Present when some part must be put to the user in every mode: the highest level among such
  // parts, the earliest among equals.
  std::optional<RiskAssessment> alwaysAsk;
  // Every part is read-only, writes only inside the workspace by redirection, or is covered by
  // a remembered allow rule, and no pipeline pipes a download into an interpreter. True for a
  // line without parts.
  bool allRunnableUnprompted = true;
  // What an approval prompt shows: `alwaysAsk` when present; else level mutating with the first
  // approvable part's reason; else safe, "Read-only command.".
  RiskAssessment risk;
  // The fixed explanation when `allRunnableUnprompted`, else empty.
  std::string allowReason;
  // One pattern per approvable part, in command order, duplicates kept.
  std::vector<std::string> rememberablePatterns;
  // Some part writes inside the workspace or was let run by a remembered rule: the line needs
  // more than the read-only limit even where it runs unasked. Not part of the verdict's equality.
  bool writes = false;
  // When every part asked at the destructive level is asked only for writing places outside the
  // workspace: those places, where their links lead. Empty otherwise (a yes needs no limit). Not
  // part of the verdict's equality.
  std::vector<std::string> writesOutside;

  friend bool operator==(const Analysis& a, const Analysis& b) {
    return a.hardDenyReason == b.hardDenyReason && a.alwaysAsk == b.alwaysAsk &&
           a.allRunnableUnprompted == b.allRunnableUnprompted && a.risk == b.risk && a.allowReason == b.allowReason &&
           a.rememberablePatterns == b.rememberablePatterns;
  }
};

inline constexpr const char* kReadOnlyCommandReason = "Read-only command.";
inline constexpr const char* kAllRunnableReason =
    "All subcommands are read-only, workspace-scoped, or covered by remembered allow rules.";

// Whether the kernel holds every command this process runs to the limit of its verdict (said once
// at start by the program that launches commands, from what the kernel offers; false until then:
// the gate alone). Then a program the gate does not model, naming a place outside that it may
// only read, keeps its verdict: the workspace limit it runs under refuses a write there.
void setLimitsHeld(bool held);
bool limitsHeld();

// Judges every simple command of every pipeline, every command substitution in it and every
// command line nested in it, against the built-in rules and the stored rules of kind "bash"
// (other kinds are ignored). `workspace` is the folder the line starts in and writes are
// allowed in.
Analysis analyze(std::string_view command, const std::filesystem::path& workspace,
                 const std::vector<StoredPolicyRule>& allowRules,
                 const std::vector<StoredPolicyRule>& denyRules);

}  // namespace velta::ShellCommandAnalyzer
