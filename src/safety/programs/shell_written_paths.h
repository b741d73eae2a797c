// Which arguments of a command name files or folders it writes, read from a table of commands
// with their options. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta::ShellCommandAnalyzer {

// The words, as written, naming what the command (by commandName()) writes: the operands of
// path-writing commands (tee, touch, chmod's files, the destination of ln or rsync, …), the
// values of writing options (dd of=, curl -o, sort -o, tar -C, find -fprint, git --output, …),
// and uniq's or xxd's output operand. Remote rsync and scp operands («host:path») are left out.
// Empty for a command the table does not list.
std::vector<std::string> writtenPathWords(std::string_view name, std::span<const std::string> args);

// What a sed script does beyond its input: the files its «w», «W» commands and «s///w» flags
// write, and the command lines its «e» commands (and the replacement of «s///e») run.
struct SedScript {
  std::vector<std::string> files;
  std::vector<std::string> commands;
};
SedScript readSedScripts(std::span<const std::string> args);

// The files awk code prints into: «print > "f"», «printf … >> "f"».
std::vector<std::string> awkOutputFiles(std::string_view code);

// Whether chmod's mode is written as an option («chmod -w f», «chmod -R -rx d»): then every
// operand is a file.
bool chmodModeAsOption(std::span<const std::string> args);

// Whether the tables above say which arguments the command writes (dd, find and git included).
bool writesKnownPaths(std::string_view name);

// The operands of mv, cp, ln and install: the destination (the value of -t or
// --target-directory, else the last of two or more operands) and the other operands.
struct Transfer {
  std::vector<std::string> sources;
  std::optional<std::string> destination;
};
Transfer transferOperands(std::string_view name, std::span<const std::string> args);

// Whether an scp, rsync or sftp operand names another machine: «host:path», «user@host:path»,
// «rsync://…» (a colon before any slash).
bool isRemoteOperand(std::string_view word);

}  // namespace velta::ShellCommandAnalyzer
