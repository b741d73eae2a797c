// The rules after the circuit breakers: remembered allow rules, git and find, and the read-only
// sets. A read-only table vouches only for a command named without a path and run without an
// assignment that chooses where programs come from: «./ls» may be any program, so it is judged
// as an unknown command. It vouches only for the options it classes as harmless, too: an option
// no row lists is never trusted, so the command is then asked with that option named.
#include <algorithm>
#include <array>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/programs/program_rows.h"
#include "safety/analysis/shell_classification.h"
#include "safety/analysis/shell_rules.h"
#include "platform/text.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Verdict = std::optional<Classification>;

// Why an option keeps a read-only command from running unasked, or none when it does not.
std::optional<std::string> optionReason(std::string_view shown, const Argument& option, OptionClass kind) {
  std::string written = option.letter != 0 ? std::string("-") + option.letter
                                           : "--" + std::string(option.ambiguous ? option.word.substr(2)
                                                                                 : option.longName);
  if (size_t equals = written.find('='); equals != std::string::npos) written.resize(equals);
  switch (kind) {
    case OptionClass::harmless:
    case OptionClass::runs:    // the walker judges the command it names
    case OptionClass::writes:  // the written-path rules judge the place it names
      return std::nullopt;
    case OptionClass::changes:
      return "`" + std::string(shown) + " " + written + "` does more than read — not in the read-only allowset.";
    case OptionClass::unknown:
      break;
  }
  if (option.ambiguous) {
    return "`" + std::string(shown) + " " + written + "` abbreviates several options — not known to be harmless.";
  }
  return "`" + std::string(shown) + "` option `" + written + "` is not known to be harmless — not in the read-only "
         "allowset.";
}

// The first option among words[from…] (read as `row` reads them) that is not known to be
// harmless, as a verdict; none when all are. `writes` tells whether one names a written place.
Verdict optionsVerdict(const ProgramRow& row, std::span<const std::string> words, size_t from,
                       std::string_view shown, bool& writes) {
  if (row.anyWord) return {};
  OptionReader reader(row.spec, words, from);
  while (auto argument = reader.next()) {
    if (!argument->isOption()) continue;
    OptionClass kind = classOfOption(row, *argument);
    writes = writes || (kind == OptionClass::writes && argument->value);
    if (auto reason = optionReason(shown, *argument, kind)) return Classification::approvable(*reason);
  }
  return {};
}

// ps's options without a dash (its BSD style, «ps aux»), each letter one that only chooses what
// is listed, or a list of process numbers. Left out: «e», which prints each process's
// environment, and the letters that take the next word.
bool harmlessPsWord(std::string_view word) {
  if (word.empty()) return false;
  if (word.find_first_not_of("0123456789,") == std::string_view::npos) return true;
  return word.find_first_not_of("acfhjlmnrSsTuvwxXZ") == std::string_view::npos;
}

// Operands that make a read-only command change the system or show more than a listing: «date
// 0101…» sets the clock, «hostname NAME» the host name, «ps e» prints environments.
Verdict operandsVerdict(const Part& p) {
  if (p.name == "ps") {
    ReadArguments read = readArguments(optionSpec(p.name), p.args());
    for (std::string_view operand : read.operands) {
      if (harmlessPsWord(operand)) continue;
      return Classification::approvable("`ps " + std::string(operand) + "` is not known to be harmless — not in the "
                                        "read-only allowset.");
    }
    return {};
  }
  if (p.name != "date" && p.name != "hostname") return {};
  ReadArguments read = readArguments(optionSpec(p.name), p.args());
  for (std::string_view operand : read.operands) {
    if (p.name == "date" && operand.starts_with('+')) continue;
    return Classification::approvable("`" + p.name + " " + std::string(operand) +
                                      "` changes the system, not only reads it.");
  }
  return {};
}

// A read-only verdict for a program named plainly, or a write inside the workspace when an option
// named a written place (the written-path rules asked already for one outside).
Verdict readOnlyOrWrites(const Part& p, bool writes) {
  if (!p.plainName) return {};
  if (writes) return Classification::workspaceScoped("Writes a file inside the workspace.");
  return Classification::readOnly();
}

// The row of a program whose options the gate has classed, or none.
const ProgramRow* classedRow(std::string_view name) {
  const ProgramRow* row = programRow(name);
  return row != nullptr && row->trust != Trust::unclassed ? row : nullptr;
}

// The setting a «git config» write sets that makes git run a program later (a pager, a hook
// folder, a filter, an alias to a shell line), or none; an editing session may set any.
std::optional<std::string> settingThatRuns(const ReadArguments& read) {
  if (read.has("e", " edit ")) return std::string("any setting (an editing session)");
  if (read.has("", " unset unset-all rename-section remove-section ")) return std::nullopt;
  const auto& operands = read.operands;
  size_t at = 0;
  if (!operands.empty() && operands.front() == "edit") return std::string("any setting (an editing session)");
  if (!operands.empty() && (operands.front() == "unset" || operands.front() == "rename-section" ||
                            operands.front() == "remove-section")) {
    return std::nullopt;
  }
  if (!operands.empty() && operands.front() == "set") at = 1;
  // «git config KEY» alone reads the setting.
  if (at + 1 >= operands.size()) return std::nullopt;
  const std::string_view key = operands[at];
  const std::string_view value = operands[at + 1];
  const std::string lower = lowercased(key);
  if (runsSetting(*programRow("git"), key) || (lower.starts_with("alias.") && value.starts_with('!'))) {
    return "`" + std::string(key) + "`";
  }
  return std::nullopt;
}

Verdict git(const Part& p) {
  if (p.name != "git") return {};
  auto args = p.args();
  const size_t subIndex = gitSubcommandIndex(args);
  if (subIndex == args.size()) return {};
  const std::string& sub = args[subIndex];
  // «git -c core.pager=… log» runs whatever the option names; --git-dir and --work-tree name
  // places the written-path rules judge.
  bool configured = false, writes = false;
  Verdict unknownGlobal;
  const ProgramRow& gitRow = *programRow("git");
  OptionReader global(gitRow.spec, args.first(subIndex));
  while (auto argument = global.next()) {
    if (!argument->isOption()) continue;
    const OptionClass kind = classOfOption(gitRow, *argument);
    configured = configured || kind == OptionClass::changes;
    writes = writes || kind == OptionClass::writes;
    if (kind == OptionClass::unknown && !unknownGlobal) {
      std::string written = argument->letter != 0 ? std::string("-") + argument->letter
                                                  : "--" + std::string(argument->longName);
      unknownGlobal = Classification::approvable("git option `" + written +
                                                 "` is not known to be harmless — not in the read-only allowset.");
    }
  }
  const ProgramRow* row = classedRow("git " + sub);
  std::vector<std::string_view> operands;  // after the subcommand
  auto readOnly = [&]() -> Verdict {
    if (configured) return {};
    if (unknownGlobal) return unknownGlobal;
    if (args.size() == subIndex + 2 && tables::isVersionOnlyFlag(args[subIndex + 1])) return readOnlyOrWrites(p, false);
    if (row != nullptr) {
      if (auto v = optionsVerdict(*row, args, subIndex + 1, "git " + sub, writes)) return v;
    }
    return readOnlyOrWrites(p, writes);
  };
  if (row != nullptr) operands = readArguments(row->spec, args.subspan(subIndex + 1)).operands;
  auto firstOperand = [&](std::initializer_list<std::string_view> words) {
    return !operands.empty() && std::find(words.begin(), words.end(), operands.front()) != words.end();
  };
  if (tables::isReadOnlyGitSubcommand(sub)) {
    // Only «git remote», «git remote -v», show and get-url leave the remotes as they are.
    if (sub == "remote" && !operands.empty() && !firstOperand({"show", "get-url"})) {
      return Classification::approvable("git remote modification.");
    }
    if (sub == "config") {
      const ReadArguments read = readArguments(optionSpec("git config"), args.subspan(subIndex + 1));
      const bool reads = read.has("l", " list get get-all get-regexp get-urlmatch ") || firstOperand({"get", "list"});
      if (auto key = reads ? std::nullopt : settingThatRuns(read)) {
        return Classification::alwaysAsk(RiskAssessment::Level::destructive,
                                         "git config sets " + *key +
                                             ", which makes later git commands run a program outside any limit.");
      }
      if (!operands.empty() && !reads) return Classification::approvable("git config write.");
    }
    if (sub == "reflog" && firstOperand({"expire", "delete"})) {
      return Classification::approvable("git reflog mutates the repository.");
    }
    return readOnly();
  }
  if (sub == "branch" && operands.empty()) return readOnly();
  return Classification::approvable("git " + sub + " mutates the repository.");
}

Verdict readOnlySets(const Part& p) {
  auto args = p.args();
  // A lone version or help flag prints and exits, whatever installed program it is.
  if (args.size() == 1 && tables::isVersionOnlyFlag(args[0])) return readOnlyOrWrites(p, false);
  if (tables::isReadOnlyCommand(p.name)) {
    bool writes = false;
    if (const ProgramRow* row = classedRow(p.name)) {
      if (auto v = optionsVerdict(*row, p.words, 1, p.name, writes)) return v;
    } else if (!args.empty()) {
      // A command no row classes the options of may take any of them to mean anything.
      ReadArguments read = readArguments(optionSpec(p.name), args);
      if (!read.options.empty()) {
        return Classification::approvable("`" + p.name + "` options are not known to be harmless — not in the "
                                          "read-only allowset.");
      }
    }
    if (auto v = operandsVerdict(p)) return v;
    return readOnlyOrWrites(p, writes);
  }
  if (p.name == "defaults" && !args.empty() && args[0] == "read") return readOnlyOrWrites(p, false);
  if (p.name == "softwareupdate" &&
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-l" || a == "--list"; })) {
    return readOnlyOrWrites(p, false);
  }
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
