// What a simple command runs besides itself: the command an elevation command or another
// command runner runs, the script of a shell's -c, the text of eval and trap, alias values, what
// watch repeats, the command find runs per match, the command lines in code given on the line,
// and a download an interpreter runs through «<(…)» or «$(…)». The analysis judges them as
// parts of their own, so a part takes the higher of its own verdict and theirs. Pure functions;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safety/terms/risk_assessment.h"
#include "safety/shell/shell_words.h"

namespace velta::ShellCommandAnalyzer {

struct InnerCommands {
  // Texts to analyse as command lines of their own.
  std::vector<std::string> lines;
  // Simple commands to judge as parts, already in words (what sudo runs, what find -exec runs).
  std::vector<std::vector<std::string>> commands;
  // Command lines that code given in the arguments hands to a shell (python's os.system, a git
  // alias, a make recipe): judged, never remembered.
  std::vector<std::string> codeLines;
  // The program that adds arguments read from standard input to `commands` («parallel rm»).
  std::string argumentsFromInput;
  // make reads its makefile from standard input («make -f -»).
  bool makefileFromInput = false;
  // crontab reads the new table from standard input («crontab -», or no file named).
  bool cronTableFromInput = false;
  // A shell given neither -c nor a script file (or given -s) reads its commands from standard
  // input: a pipe, a here-document or a here-string.
  bool readsCommandsFromInput = false;
  // A shell or source whose script is a process substitution the gate cannot read as printed
  // text: the word naming it.
  std::string unreadableScript;
  // An interpreter that runs a download fed to it through «<(…)» or «$(…)».
  std::optional<RiskAssessment> downloadRun;
};

// `words` are a part's words after peelCommand(); `name` is commandName() of the first.
InnerCommands innerCommands(const std::string& name, const std::vector<std::string>& words);

// Command lines that may hide in a text handed to a program the gate does not model (an argument,
// an option's value, a variable's value): the pieces after quotes, brackets, "=" and command
// separators that start with a program the gate rules by name, or that redirect output.
std::vector<std::string> commandLinesInText(std::string_view text);

// The text a process substitution «<(…)» prints when its one command only prints (printedText());
// none for another word or command.
std::optional<std::string> printedBySubstitution(std::string_view word);

// The text a command only prints: the words after echo or printf (whose «\n» become line
// feeds), or the here-document or here-string a bare cat passes on; none for any other command.
std::optional<std::string> printedText(const std::vector<std::string>& words,
                                       const std::vector<Redirection>& redirections,
                                       const std::optional<std::string>& hereDocument);

}  // namespace velta::ShellCommandAnalyzer
