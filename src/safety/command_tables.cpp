#include "safety/command_tables.h"

#include "safety/program_rows.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velta::ShellCommandAnalyzer::tables {

namespace {

// A lone flag of these only prints a version or help text.
constexpr auto kVersionOnlyFlags = std::to_array<std::string_view>({"--version", "-v", "-V", "--help", "-h"});

// `git remote` forms that change the remotes.
constexpr auto kGitRemoteChanges = std::to_array<std::string_view>({"add", "remove", "rm", "set-url", "rename"});

// find options that run a command per match, and the commands that make that destructive.
constexpr auto kFindCommandOptions = std::to_array<std::string_view>({"-exec", "-execdir", "-ok", "-okdir"});
constexpr auto kFindDestructiveCommands = std::to_array<std::string_view>({"rm", "mv", "chmod", "chown", "shred"});

// find options that write the file named after them.
constexpr auto kFindWritingOptions = std::to_array<std::string_view>({"-fprint", "-fprint0", "-fprintf", "-fls"});

// systemctl's verbs that stop or restart the computer.
constexpr auto kSystemctlPowerVerbs = std::to_array<std::string_view>({"poweroff", "reboot", "halt", "kexec"});

// systemctl verbs that only report; every other verb changes services or the system.
constexpr auto kSystemctlReadOnlyVerbs = std::to_array<std::string_view>({
    "status", "show", "cat", "help", "list-units", "list-unit-files", "list-sockets", "list-timers",
    "list-dependencies", "list-jobs", "is-active", "is-enabled", "is-failed", "is-system-running",
    "get-default", "show-environment"});

constexpr auto kIptablesChanges = std::to_array<std::string_view>({
    "append", "delete", "insert", "replace", "flush", "zero", "new-chain", "delete-chain", "policy", "rename-chain"});

// Variables that decide which program or library code a command runs.
constexpr auto kProgramChoosingVariables = std::to_array<std::string_view>({
    "PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "BASH_ENV", "ENV"});

// Commands no role names whose rules here are about sending data away, changing the system or
// removing something.
constexpr auto kReachingCommands = std::to_array<std::string_view>({
    "ssh", "ftp", "telnet", "unlink", "shred", "chgrp", "mkfifo", "mknod", "sed", "find", "xargs", "git", "kill",
    "pkill", "killall", "systemctl", "service", "init", "telinit", "launchctl", "defaults", "eval", "exec", "source",
    "."});

// Devices a write to keeps nothing and harms nothing, and /proc, where nothing can be made.
constexpr auto kHarmlessDevices = std::to_array<std::string_view>(
    {"/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/tty", "/proc"});

// A table's names grouped by their first byte: a lookup compares the few names that start
// alike and hashes nothing, and most words are no name of the table.
class NameSet {
 public:
  template <typename Names>
  explicit NameSet(const Names& names) : names_(names.begin(), names.end()) {
    std::sort(names_.begin(), names_.end());
    size_t at = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
      while (at < names_.size() && (names_[at].empty() || uint8_t(names_[at][0]) < byte)) ++at;
      from_[byte] = at;
    }
    from_[256] = names_.size();
    hasEmpty_ = std::find(names_.begin(), names_.end(), std::string_view()) != names_.end();
  }

  bool contains(std::string_view name) const {
    if (name.empty()) return hasEmpty_;
    uint8_t first = uint8_t(name[0]);
    for (size_t i = from_[first]; i < from_[first + 1]; ++i) {
      if (names_[i] == name) return true;
    }
    return false;
  }

 private:
  std::vector<std::string_view> names_;  // sorted
  std::array<size_t, 257> from_{};       // where the names starting with each byte begin
  bool hasEmpty_ = false;
};

// One set per table, built on first use (thread-safe static initialisation).
template <const auto& Table>
bool contains(std::string_view name) {
  static const NameSet set(Table);
  return set.contains(name);
}

}  // namespace

namespace {

bool readOnlyRow(std::string_view name) {
  const ProgramRow* row = programRow(name);
  return row != nullptr && row->trust == Trust::readOnly;
}

}  // namespace

bool isReadOnlyCommand(std::string_view name) { return name.find(' ') == std::string_view::npos && readOnlyRow(name); }
bool isReadOnlyGitSubcommand(std::string_view s) { return readOnlyRow("git " + std::string(s)); }
bool isVersionOnlyFlag(std::string_view word) { return contains<kVersionOnlyFlags>(word); }
bool isPathWritingCommand(std::string_view name) { return hasRole(name, Role::pathWriting); }
bool isDownloadCommand(std::string_view name) { return hasRole(name, Role::download); }
bool isInterpreter(std::string_view name) { return hasRole(name, Role::interpreter); }
bool isGitRemoteChange(std::string_view word) { return contains<kGitRemoteChanges>(word); }
bool isFindCommandOption(std::string_view word) { return contains<kFindCommandOptions>(word); }
bool isFindDestructiveCommand(std::string_view name) { return contains<kFindDestructiveCommands>(name); }

bool isFindWritingOption(std::string_view word) { return contains<kFindWritingOptions>(word); }
bool isElevationCommand(std::string_view name) { return hasRole(name, Role::elevation); }
bool isPowerCommand(std::string_view name) { return hasRole(name, Role::power); }
bool isSystemctlPowerVerb(std::string_view verb) { return contains<kSystemctlPowerVerbs>(verb); }
bool isSystemctlReadOnlyVerb(std::string_view verb) { return contains<kSystemctlReadOnlyVerbs>(verb); }
bool isDiskTool(std::string_view name) { return hasRole(name, Role::disk); }
bool isFileSystemMaker(std::string_view name) { return name.starts_with("mkfs.") || hasRole(name, Role::fileSystem); }
bool isNetcat(std::string_view name) { return hasRole(name, Role::netcat); }
bool isIptables(std::string_view name) {
  const ProgramRow* row = programRow(name);
  return row != nullptr && row->name == "iptables";
}
bool isIptablesChange(std::string_view longOption) { return contains<kIptablesChanges>(longOption); }
bool isShell(std::string_view name) { return hasRole(name, Role::shell); }
bool isProgramChoosingVariable(std::string_view name) { return contains<kProgramChoosingVariables>(name); }

bool reachesBeyondOneUse(std::string_view name) {
  return contains<kReachingCommands>(name) || isFileSystemMaker(name) ||
         hasRole(name, Role::pathWriting | Role::download | Role::interpreter | Role::shell | Role::elevation |
                           Role::setup | Role::sends | Role::netcat | Role::power | Role::disk);
}

bool keepsNothing(std::string_view path) {
  if (contains<kHarmlessDevices>(path)) return true;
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
