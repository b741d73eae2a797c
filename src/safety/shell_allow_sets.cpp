// The rules after the circuit breakers: remembered allow rules, git and find, and the read-only
// sets. A read-only table vouches only for a command named without a path: «./ls» may be any
// program, so it is judged as an unknown command.
#include <algorithm>

#include "safety/command_tables.h"
#include "safety/shell_classification.h"
#include "safety/shell_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;
using Verdict = std::optional<Classification>;

Verdict readOnlyIfPlain(const Part& p) {
  if (p.plainName) return Classification::readOnly();
  return {};
}

Verdict git(const Part& p) {
  if (p.name != "git") return {};
  auto args = p.args();
  auto sub = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with('-'); });
  if (sub == args.end()) return {};
  auto any = [&](auto predicate) { return std::any_of(args.begin(), args.end(), predicate); };
  if (tables::isReadOnlyGitSubcommand(*sub)) {
    if (*sub == "remote" && args.size() >= 2 &&
        any([](const std::string& a) { return tables::isGitRemoteChange(a); })) {
      return Classification::approvable("git remote modification.");
    }
    if (*sub == "config" && any([](const std::string& a) { return !a.starts_with('-') && a != "config"; }) &&
        !any([](const std::string& a) { return a == "--list" || a == "--get"; })) {
      return Classification::approvable("git config write.");
    }
    return readOnlyIfPlain(p);
  }
  if (*sub == "branch" && std::all_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "branch" || a.starts_with('-');
      })) {
    return readOnlyIfPlain(p);
  }
  return Classification::approvable("git " + *sub + " mutates the repository.");
}

Verdict find(const Part& p) {
  if (p.name != "find") return {};
  auto args = p.args();
  if (std::find(args.begin(), args.end(), "-delete") != args.end()) {
    return Classification::approvable("find -delete removes files.");
  }
  auto option = std::find_if(args.begin(), args.end(),
                             [](const std::string& a) { return tables::isFindCommandOption(a); });
  if (option == args.end()) return readOnlyIfPlain(p);
  std::string command = option + 1 != args.end() ? *(option + 1) : "";
  if (std::string name = commandName(command); tables::isFindDestructiveCommand(name)) {
    return Classification::alwaysAsk(Level::destructive, "find -exec " + name + " modifies files en masse.");
  }
  return Classification::approvable("find -exec runs " + (command.empty() ? std::string("a command") : command) +
                                    " per match.");
}

Verdict readOnlySets(const Part& p) {
  auto args = p.args();
  if (tables::isReadOnlyCommand(p.name)) return readOnlyIfPlain(p);
  if (p.name == "defaults" && !args.empty() && args[0] == "read") return readOnlyIfPlain(p);
  if (p.name == "softwareupdate" &&
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-l" || a == "--list"; })) {
    return readOnlyIfPlain(p);
  }
  // A lone version or help flag prints and exits, whatever the program.
  if (args.size() == 1 && tables::isVersionOnlyFlag(args[0])) return Classification::readOnly();
  return {};
}

}  // namespace

Classification classifyAllowSets(const Part& part) {
  if (auto rule = matchRule(part.words, part.allowRules, "bash")) {
    return Classification::remembered("Matches your remembered allow rule “" + rule->pattern + "”.");
  }
  if (auto v = git(part)) return *v;
  if (auto v = find(part)) return *v;
  if (auto v = readOnlySets(part)) return *v;
  return Classification::approvable("`" + part.words.front() +
                                    "` may modify state — not in the read-only allowset.");
}

}  // namespace velta::ShellCommandAnalyzer::detail
