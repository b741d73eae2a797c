// The options of the read-only commands, each classed: a read-only command runs unasked only
// when every option it carries is one the gate knows to be harmless. An option the tables do not
// list is never trusted. Constant tables; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safety/command_options.h"

namespace velta::ShellCommandAnalyzer {

struct ReadOnlyOptions {
  std::string_view name;  // a command, or "git log" for one of git's read-only subcommands
  // How the command reads its options: every long option the gate has classed is listed here,
  // harmless or not, so an abbreviation is read as the option it stands for.
  OptionSpec spec;
  // Every short option the gate has classed, harmless or not.
  std::string_view letters;
  // Options, as " -P --pager ", whose value is a program or command line the command runs.
  std::string_view runs;
  // Options whose value is a file or folder the command writes (the written-path rules judge it).
  std::string_view writes;
  // Options that do more than read: change the clock, the host name or a variable, or take
  // settings from a file that may name a program («man -C»).
  std::string_view changes;
  // The command reads no options at all, or prints the words it does not know (echo, test).
  bool anyWord = false;
};

// The row of a read-only command or git subcommand; none when the table has no row for it.
const ReadOnlyOptions* readOnlyOptions(std::string_view name);

// Every row, for checks over the whole table.
std::span<const ReadOnlyOptions> readOnlyOptionTable();

// What one option of a read-only command is.
enum class OptionClass { harmless, runs, writes, changes, unknown };

// The class of an option the reader read with `row`'s spec. A long option "no-X" is X's
// negation where the command is git's.
OptionClass classOfOption(const ReadOnlyOptions& row, const Argument& option);

// The values of the options of a read-only command or git subcommand that name a program or
// command line it runs («sort --compress-program=X», «git ls-remote --upload-pack=X»): each is
// judged as a command line. `words` are the command's words after peelCommand().
std::vector<std::string> optionCommandLines(const std::vector<std::string>& words);

}  // namespace velta::ShellCommandAnalyzer
