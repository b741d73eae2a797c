// The rules after the circuit breakers: remembered allow rules, git and find, and the read-only
// sets. A read-only table vouches only for a command named without a path and run without an
// assignment that chooses where programs come from: «./ls» may be any program, so it is judged
// as an unknown command.
#include <algorithm>
#include <array>

#include "safety/command_options.h"
#include "safety/command_tables.h"
#include "safety/shell_classification.h"
#include "safety/shell_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Verdict = std::optional<Classification>;

// Options of read-only commands that make them run another program.
struct ProgramOption {
  std::string_view command;
  std::string_view option;  // matched as the whole word or as its «--option=» prefix
};
constexpr std::array<ProgramOption, 6> kProgramRunningOptions{{
    {"rg", "--pre"},
    {"sort", "--compress-program"},
    {"man", "-P"},
    {"man", "--pager"},
    {"man", "-H"},
    {"man", "--html"},
}};

bool runsAnotherProgram(const Part& p) {
  for (const auto& entry : kProgramRunningOptions) {
    if (entry.command != p.name) continue;
    for (const auto& arg : p.args()) {
      if (arg == entry.option || (arg.starts_with(entry.option) && arg.size() > entry.option.size() &&
                                  arg[entry.option.size()] == '=')) {
        return true;
      }
    }
  }
  return false;
}

Verdict readOnlyIfPlain(const Part& p) {
  if (p.plainName) return Classification::readOnly();
  return {};
}

Verdict git(const Part& p) {
  if (p.name != "git") return {};
  auto args = p.args();
  auto sub = args.begin() + ptrdiff_t(gitSubcommandIndex(args));
  if (sub == args.end()) return {};
  auto any = [&](auto predicate) { return std::any_of(args.begin(), args.end(), predicate); };
  // «git -c core.pager=… log» runs whatever the option names.
  bool configured =
      std::any_of(args.begin(), sub, [](const std::string& a) { return tables::isGitOptionChangingWhatRuns(a); });
  auto readOnly = [&]() -> Verdict {
    if (configured) return {};
    return readOnlyIfPlain(p);
  };
  if (tables::isReadOnlyGitSubcommand(*sub)) {
    if (*sub == "remote" && args.size() >= 2 &&
        any([](const std::string& a) { return tables::isGitRemoteChange(a); })) {
      return Classification::approvable("git remote modification.");
    }
    if (*sub == "config" && any([](const std::string& a) { return !a.starts_with('-') && a != "config"; }) &&
        !any([](const std::string& a) { return a == "--list" || a == "--get"; })) {
      return Classification::approvable("git config write.");
    }
    if (*sub == "reflog" && any([](const std::string& a) { return a == "expire" || a == "delete"; })) {
      return Classification::approvable("git reflog mutates the repository.");
    }
    return readOnly();
  }
  if (*sub == "branch" && std::all_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "branch" || a.starts_with('-');
      })) {
    return readOnly();
  }
  return Classification::approvable("git " + *sub + " mutates the repository.");
}

Verdict readOnlySets(const Part& p) {
  auto args = p.args();
  if (tables::isReadOnlyCommand(p.name)) {
    if (runsAnotherProgram(p)) return {};
    return readOnlyIfPlain(p);
  }
  if (p.name == "defaults" && !args.empty() && args[0] == "read") return readOnlyIfPlain(p);
  if (p.name == "softwareupdate" &&
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-l" || a == "--list"; })) {
    return readOnlyIfPlain(p);
  }
  // A lone version or help flag prints and exits, whatever installed program it is.
  if (args.size() == 1 && tables::isVersionOnlyFlag(args[0])) return readOnlyIfPlain(p);
  return {};
}

}  // namespace

Classification classifyAllowSets(const Part& part) {
  if (auto rule = matchRule(part.words, part.allowRules, "bash")) {
    return Classification::remembered("Matches your remembered allow rule “" + rule->pattern + "”.");
  }
  if (auto v = git(part)) return *v;
  if (auto v = classifyFind(part)) return *v;
  if (auto v = readOnlySets(part)) return *v;
  return Classification::approvable("`" + part.words.front() +
                                    "` may modify state — not in the read-only allowset.");
}

}  // namespace velta::ShellCommandAnalyzer::detail
