#include "safety/programs/command_tables.h"

#include "safety/programs/program_rows.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer::tables {

namespace {

// A lone flag of these only prints a version or help text.
constexpr std::string_view kVersionOnlyFlags = " --version -v -V --help -h ";

// `git remote` forms that change the remotes.
constexpr std::string_view kGitRemoteChanges = " add remove rm set-url rename ";

// find options that run a command per match, and the commands that make that destructive.
constexpr std::string_view kFindCommandOptions = " -exec -execdir -ok -okdir ";
constexpr std::string_view kFindDestructiveCommands = " rm mv chmod chown shred ";

// find options that write the file named after them.
constexpr std::string_view kFindWritingOptions = " -fprint -fprint0 -fprintf -fls ";

// systemctl's verbs that stop or restart the computer.
constexpr std::string_view kSystemctlPowerVerbs = " poweroff reboot halt kexec ";

// systemctl verbs that only report; every other verb changes services or the system.
constexpr std::string_view kSystemctlReadOnlyVerbs =
    " status show cat help list-units list-unit-files list-sockets list-timers list-dependencies list-jobs is-active "
    "is-enabled is-failed is-system-running get-default show-environment ";

constexpr std::string_view kIptablesChanges =
    " append delete insert replace flush zero new-chain delete-chain policy rename-chain ";

// Variables that decide which program or library code a command runs.
constexpr std::string_view kProgramChoosingVariables = " PATH LD_PRELOAD LD_LIBRARY_PATH LD_AUDIT BASH_ENV ENV ";

// Commands no role names whose rules here are about sending data away, changing the system or
// removing something.
constexpr std::string_view kReachingCommands =
    " ssh ftp telnet unlink chgrp mkfifo mknod sed find xargs git defaults eval exec source . ";

// Devices a write to keeps nothing and harms nothing, and /proc, where nothing can be made.
constexpr std::string_view kHarmlessDevices = " /dev/null /dev/zero /dev/stdin /dev/stdout /dev/stderr /dev/tty /proc ";

bool readOnlyRow(std::string_view name) {
  const ProgramRow* row = programRow(name);
  return row != nullptr && row->trust == Trust::readOnly;
}

}  // namespace

bool isReadOnlyCommand(std::string_view name) { return name.find(' ') == std::string_view::npos && readOnlyRow(name); }
bool isReadOnlyGitSubcommand(std::string_view s) { return readOnlyRow("git " + std::string(s)); }
bool isVersionOnlyFlag(std::string_view word) { return listsWord(kVersionOnlyFlags, word); }
bool isPathWritingCommand(std::string_view name) { return hasRole(name, Role::pathWriting); }
bool isDownloadCommand(std::string_view name) { return hasRole(name, Role::download); }
bool isInterpreter(std::string_view name) { return hasRole(name, Role::interpreter); }
bool isGitRemoteChange(std::string_view word) { return listsWord(kGitRemoteChanges, word); }
bool isFindCommandOption(std::string_view word) { return listsWord(kFindCommandOptions, word); }
bool isFindDestructiveCommand(std::string_view name) { return listsWord(kFindDestructiveCommands, name); }

bool isFindWritingOption(std::string_view word) { return listsWord(kFindWritingOptions, word); }
bool isElevationCommand(std::string_view name) { return hasRole(name, Role::elevation); }
bool isPowerCommand(std::string_view name) { return hasRole(name, Role::power); }
bool isSystemctlPowerVerb(std::string_view verb) { return listsWord(kSystemctlPowerVerbs, verb); }
bool isSystemctlReadOnlyVerb(std::string_view verb) { return listsWord(kSystemctlReadOnlyVerbs, verb); }
bool isDiskTool(std::string_view name) { return hasRole(name, Role::disk); }
bool isFileSystemMaker(std::string_view name) { return name.starts_with("mkfs.") || hasRole(name, Role::fileSystem); }
bool isNetcat(std::string_view name) { return hasRole(name, Role::netcat); }
bool isIptables(std::string_view name) { return programName(name) == "iptables"; }
bool isIptablesChange(std::string_view longOption) { return listsWord(kIptablesChanges, longOption); }
bool isShell(std::string_view name) { return hasRole(name, Role::shell); }
bool isProgramChoosingVariable(std::string_view name) { return listsWord(kProgramChoosingVariables, name); }

bool reachesBeyondOneUse(std::string_view name) {
  return listsWord(kReachingCommands, name) || isFileSystemMaker(name) ||
         hasRole(name, Role::risky | Role::pathWriting | Role::interpreter);
}

bool keepsNothing(std::string_view path) {
  if (listsWord(kHarmlessDevices, path)) return true;
  // A terminal (a console or a pseudo-terminal, not a serial line: /dev/ttyUSB0 drives hardware)
  // or one of the command's own descriptors, each a number after its folder.
  for (std::string_view numbered : {"/dev/tty", "/dev/pts/", "/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (path.starts_with(numbered) && path.size() > numbered.size() &&
        path.substr(numbered.size()).find_first_not_of("0123456789") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool isProtectedPath(std::string_view path) {
  for (auto prefix : protectedSystemPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace velta::ShellCommandAnalyzer::tables
