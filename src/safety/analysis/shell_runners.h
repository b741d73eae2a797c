// Programs that run a command given among their arguments (tracers, sandboxes, locks, session
// and service runners, group switchers, other shells), and the one rule for programs no table
// lists. What they run is judged as a part of its own beside the program itself, so the program
// keeps its own verdict and the line takes the higher. Pure functions; safe from any thread.
#pragma once

#include <string_view>
#include <string>
#include <vector>

#include "safety/analysis/shell_nested.h"

namespace velta::ShellCommandAnalyzer {

// Adds what `name` runs to `out`: the command after its options and own operands («flock LOCK
// cmd», «strace -o f cmd», «chroot ROOT cmd»), or the command line an option or operand holds
// («script -c LINE», «flock LOCK -c LINE», «sg GROUP LINE», «gdb -ex 'shell LINE'»).
// `words` are a part's words after peelCommand(); `name` is commandName() of the first.
void runnerCommands(const std::string& name, const std::vector<std::string>& words, InnerCommands& out);

// Whether runnerCommands() knows `name`.
bool isCommandRunner(const std::string& name);

// Whether a command word names a program the gate rules by name: one its rules refuse, ask as
// destructive or elevated, or see send data away, or a shell.
bool namesRiskyProgram(std::string_view name);

// Whether the program is one no rule knows and whose code the gate does not read, so that the
// text in its arguments may hold command lines it hands to a shell.
bool handsOverCommandLines(const std::string& name);

// For a program no rule of the gate knows: the first later argument that names a program the
// gate rules destructive, elevated or sending data away, or a shell, with at least one word
// after it, starts a command of its own («docker exec box rm -rf /data», «ssh host sudo
// reboot»). Words with a blank, an "=" or a relative path never count.
void namedCommandInArguments(const std::string& name, const std::vector<std::string>& words, InnerCommands& out);

}  // namespace velta::ShellCommandAnalyzer
