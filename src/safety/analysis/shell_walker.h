// Internal to the shell-command analysis: the walk over one command line and the command lines
// nested in it. Each simple command is judged where it runs (cd moves it, see shell_folders.h);
// every command it runs besides itself (shell_nested.h) and every substitution in it is judged
// as a part of its own, and the line takes the highest of the verdicts it meets. Safe from any
// thread; each call has its own state.
#pragma once

#include <string_view>
#include <vector>

#include "safety/analysis/shell_analyzer.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

// Nested command lines (bash -c, eval, substitutions, what sudo runs) are followed this deep.
inline constexpr int kDeepestNesting = 8;

inline constexpr const char* kTooDeep = "Nests command lines too deeply to analyse.";

// The analysis of a command line that starts in the standardised `workspace`, reading at most
// `budget` bytes of command lines, nested ones included; past that, or deeper than
// kDeepestNesting, the line is asked as destructive with kTooDeep.
Analysis walkCommandLine(std::string_view command, std::string_view workspace, size_t budget,
                         const std::vector<StoredPolicyRule>& allowRules,
                         const std::vector<StoredPolicyRule>& denyRules);

}  // namespace velta::ShellCommandAnalyzer::detail
