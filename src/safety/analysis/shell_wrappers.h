// What stands before the real command word of a simple command: variable assignments, shell
// keywords and grouping, and wrapper commands that only run another command. Pure functions;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velta::ShellCommandAnalyzer {

struct PeeledCommand {
  // From the real command word on; empty when there is none («FOO=1», «env -i», «for x in a»).
  std::vector<std::string> words;
  // The variable names assigned for the command, by prefix assignments or env.
  std::vector<std::string> assignedNames;
  // The program that adds arguments read from standard input (xargs): the targets are only
  // known at run time. Empty when none does.
  std::string argumentsFromInput;
  // The folder the command runs in when a wrapper changes it («env -C dir»).
  std::optional<std::string> folder;
  // The assignments of assignedNames whole, «NAME=value», in order.
  std::vector<std::string> assignments;

  friend bool operator==(const PeeledCommand&, const PeeledCommand&) = default;
};

// Drops, repeatedly: variable assignments; the keywords and grouping before a command ("!",
// "if", "then", "do", "{", leading "(", a function head «f()», a case head and pattern); a
// wrapper with its options, their values and the operands it takes before the command
// («nice -n 10», «timeout -s KILL 5»). A for or select head is no command at all. A closing
// ")" that no "(" in the last word opened is dropped too. `afterOperator` tells a command after
// "|", "&&" or "||", where no case pattern can stand: «echo x | sh)» runs sh.
PeeledCommand peelCommand(std::vector<std::string> words, bool afterOperator = false);

}  // namespace velta::ShellCommandAnalyzer
