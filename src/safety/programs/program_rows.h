// Everything the gate knows of a program, in one row per program: how it takes its options, what
// each option does, which operands it writes, which settings name a command line it runs, its
// other names and its roles. The gate's lists (read-only programs, running options, written
// paths, interpreters, elevation programs, git's harmless options and command settings) are
// views of these rows, so each fact is written once. Constant tables; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safety/programs/command_options.h"

namespace velta::ShellCommandAnalyzer {

// How far the gate vouches for a program's options.
enum class Trust {
  unclassed,  // only how it takes its options is known
  classed,    // every option listed is classed; an unlisted one is unknown
  readOnly,   // classed, and it only reads: it runs unasked with harmless options
};

// Which operands a program writes.
enum class Written {
  none,         // only option values
  all,          // every operand
  afterFirst,   // every operand after the mode or owner (chmod, chown)
  last,         // the destination of two or more operands, or -t's value
  second,       // the output operand (uniq, xxd)
  afterScript,  // with -i, the files after sed's script
};

// What a program is to the rules that name programs by their role (bits of ProgramRow::roles).
struct Role {
  enum : unsigned {
    shell = 1,         // runs the script after -c
    interpreter = 2,   // runs program text fed to it
    elevation = 4,     // runs a command as another user
    download = 8,      // fetches from the network
    pathWriting = 16,  // every argument may name a place it writes: checked against system folders
    setup = 32,        // changes the machine's own setup: scheduled jobs, the firewall, swap
    sends = 64,        // copies files to or from another host
    netcat = 128,      // sends its input to, or serves it on, a network connection
    power = 256,       // stops or restarts the computer
    disk = 512,        // changes partitions or disk signatures
    fileSystem = 1024,  // makes a file system («mkfs.<type>» too)
    wrapper = 2048,     // only runs the command after its options (nice, timeout, env)
    signals = 4096,     // ends or signals other processes
    services = 8192,    // starts, stops or changes the system's services
    destroys = 16384,   // deletes or overwrites files past recovery
    opensNothing = 32768,  // prints or drops its arguments and never opens one (echo, true)
    runner = 65536,        // runs a command among its arguments (shell_runners.cpp reads where)
    // What the rules refuse, ask as destructive or elevated, or see send data away: an argument
    // naming such a program starts a command for the fallback rule.
    risky = shell | elevation | download | setup | sends | netcat | power | disk | fileSystem | signals | services |
            destroys,
  };
};

// Where an elevation program finds the command it runs.
enum class RunsCommand {
  no,
  follows,   // the first operand on (sudo, doas)
  withUser,  // the first operand on, once a user is named (runuser)
};

struct ProgramRow {
  Trust trust = Trust::unclassed;
  std::string_view name;        // a program, or "git log" for one of git's subcommands
  std::string_view otherNames;  // " egrep fgrep ": the same program by other names
  bool versioned = false;       // also by its name and a version: «python3.11», «pypy3»
  OptionSpec spec;              // how it takes its options
  // The short options the gate has classed, harmless unless listed below (classed rows).
  std::string_view letters;
  // Options, as " -P --pager ", whose value is a program or command line it runs.
  std::string_view runs;
  // Options whose value is a file or folder it writes (the written-path rules judge it).
  std::string_view writes;
  // Options that do more than read: change the clock, a setting, or take settings from a file.
  std::string_view changes;
  bool anyWord = false;  // reads no options, or prints the words it does not know (echo, test)
  Written operands = Written::none;
  // Options whose value is a setting, «K=V», «K V» or «K = V» («ssh -o»), and the settings (any
  // case; "*" stands for a name's middle) whose value is a command line it runs.
  std::string_view settingOptions;
  std::string_view commandSettings;
  unsigned roles = 0;
  RunsCommand runsCommand = RunsCommand::no;
};

// The row of a program by its name (commandName()) or one of its other names, or of a git
// subcommand ("git log"); none when no row lists it.
const ProgramRow* programRow(std::string_view name);

// The name of the row a program's name leads to («gawk» gives "awk", «python3.11» "python"); the
// name itself when no row lists it.
std::string_view programName(std::string_view name);

// Every row, for views and checks over the whole table.
std::span<const ProgramRow> programRows();

// The first name (or other name) that two rows of `rows` claim, or none.
std::optional<std::string_view> claimedTwice(std::span<const ProgramRow> rows);

// Whether the program has `role`.
bool hasRole(std::string_view name, unsigned role);

// What one option of a classed program is.
enum class OptionClass { harmless, runs, writes, changes, unknown };

// The class of an option the reader read with `row`'s spec. A long option "no-X" is X's
// negation where the program is git.
OptionClass classOfOption(const ProgramRow& row, const Argument& option);

// Whether `list` (" -o --output ") names the option.
bool listsOption(std::string_view list, const Argument& option);

// A setting written «K=V», «K V» or «K = V»: its key and value; none without a key.
std::optional<std::pair<std::string_view, std::string_view>> readSetting(std::string_view text);

// Whether `row` runs the value of the setting `key` as a command line.
bool runsSetting(const ProgramRow& row, std::string_view key);

// The values of the options and settings of a program or git subcommand that name a program or
// command line it runs («sort --compress-program=X», «ssh -o 'ProxyCommand X'»): each is judged
// as a command line. `words` are the command's words after peelCommand().
std::vector<std::string> optionCommandLines(const std::vector<std::string>& words);

}  // namespace velta::ShellCommandAnalyzer
