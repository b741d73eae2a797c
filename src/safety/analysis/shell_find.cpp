// The find rules: deleting or changing files where find starts, and find among the allow sets.
#include <algorithm>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/analysis/shell_classification.h"
#include "safety/places/shell_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;

// The destructive action of a find command ("-delete", "-exec rm"), or "".
std::string destructiveAction(std::span<const std::string> args) {
  if (std::find(args.begin(), args.end(), "-delete") != args.end()) return "-delete";
  // Stops one short of the end because the command is the word after the option. A command that is
  // not in the table does not end the search, so a later «-exec rm» is still found.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (!tables::isFindCommandOption(args[i])) continue;
    std::string name = commandName(args[i + 1]);
    if (tables::isFindDestructiveCommand(name)) return args[i] + " " + name;
  }
  return {};
}

}  // namespace

std::vector<std::string> findStartPoints(std::span<const std::string> args) {
  std::vector<std::string> starts;
  // The options before the start points: -H, -L, -P, -D debugopts, -Olevel; any other word with
  // a dash begins the expression.
  OptionReader reader(optionSpec("find"), args);
  // Stays at the end when leading options use up all the words, which leads to the default start
  // below.
  size_t i = args.size();
  while (auto argument = reader.next()) {
    const bool leading = argument->word == "-H" || argument->word == "-L" || argument->word == "-P" ||
                         argument->letter == 'D' || argument->letter == 'O';
    if (argument->isOption() && leading) continue;
    // After "--" the start points begin at the next word, otherwise at the word that stopped the
    // reading. For «-L src lib -name x» that is index 1: the loop below takes src and lib, then
    // stops at -name.
    i = argument->kind == Argument::Kind::endOfOptions ? reader.position() : argument->at;
    break;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with('-') || arg == "(" || arg == "!" || arg == ")" || arg == ",") break;
    starts.push_back(arg);
  }
  // GNU find walks the current folder when given no start, so «find -delete» has to be judged as
  // acting on ".".
  if (starts.empty()) starts.emplace_back(".");
  return starts;
}

std::optional<Classification> classifyFindOutside(const Part& p) {
  if (p.name != "find") return {};
  auto args = p.args();
  std::string action = destructiveAction(args);
  if (action.empty()) return {};
  for (const auto& start : findStartPoints(args)) {
    // One such start is enough, and every result other than inside counts, a place known only at
    // run time included.
    if (p.judge(start).where != Part::Where::inside) {
      return Classification::alwaysAsk(Level::destructive, "find " + action + " on paths outside the task workspace.");
    }
  }
  return {};
}

std::optional<Classification> classifyFind(const Part& p) {
  if (p.name != "find") return {};
  auto args = p.args();
  if (std::find(args.begin(), args.end(), "-delete") != args.end()) {
    return Classification::approvable("find -delete removes files.");
  }
  auto option = std::find_if(args.begin(), args.end(),
                             [](const std::string& a) { return tables::isFindCommandOption(a); });
  if (option == args.end()) {
    // Read-only is granted to a plain name alone: a find called by its path could be any program,
    // so it gets no verdict here.
    if (p.plainName) return Classification::readOnly();
    return {};
  }
  // An option at the very end has no command after it. The empty string avoids reading past the
  // words and becomes "a command" in the reason.
  std::string command = option + 1 != args.end() ? *(option + 1) : "";
  if (std::string name = commandName(command); tables::isFindDestructiveCommand(name)) {
    return Classification::alwaysAsk(Level::destructive, "find -exec " + name + " modifies files en masse.");
  }
  return Classification::approvable("find -exec runs " + (command.empty() ? std::string("a command") : command) +
                                    " per match.");
}

}  // namespace velta::ShellCommandAnalyzer::detail
