#include "safety/command_tables.h"

#include <unordered_set>

namespace velta::ShellCommandAnalyzer::tables {

namespace {

using NameSet = std::unordered_set<std::string_view>;

// Reads files, text or system facts and writes nothing ("wc" is listed twice, as it always was).
constexpr std::array<std::string_view, 57> kReadOnlyCommands{
    "ls", "cat", "head", "tail", "wc", "grep", "egrep", "fgrep", "rg", "pwd", "echo", "printf",
    "which", "file", "stat", "du", "df", "date", "whoami", "uname", "sw_vers", "hostname", "id",
    "uptime", "printenv", "basename", "dirname", "realpath", "readlink", "type", "true", "false",
    "test", "[", "sleep", "md5", "shasum", "cksum", "diff", "cmp", "tree", "sort", "uniq", "cut",
    "tr", "column", "strings", "nl", "od", "xxd", "man", "wc", "locale", "arch", "getconf",
    "sysctl", "nproc"};

// Git subcommands that only look at the repository (remote and config have writing forms,
// which the git rule checks separately).
constexpr std::array<std::string_view, 13> kReadOnlyGitSubcommands{
    "status", "log", "diff", "show", "shortlog", "rev-parse", "ls-files", "ls-remote", "blame",
    "describe", "reflog", "remote", "config"};

// A lone flag of these only prints a version or help text.
constexpr std::array<std::string_view, 5> kVersionOnlyFlags{"--version", "-v", "-V", "--help", "-h"};

// Commands that write to the paths among their arguments.
constexpr std::array<std::string_view, 17> kPathWritingCommands{
    "rm", "mv", "cp", "tee", "mkdir", "touch", "ln", "rmdir", "install", "chmod", "chown",
    "chflags", "truncate", "dd", "rsync", "unzip", "tar"};

// Fetch from the network.
constexpr std::array<std::string_view, 3> kDownloadCommands{"curl", "wget", "fetch"};

// Run whatever program text they are fed.
constexpr std::array<std::string_view, 11> kInterpreters{
    "sh", "bash", "zsh", "ksh", "dash", "python", "python3", "ruby", "perl", "node", "osascript"};

// `git remote` forms that change the remotes.
constexpr std::array<std::string_view, 5> kGitRemoteChanges{"add", "remove", "rm", "set-url", "rename"};

// find options that run a command per match, and the commands that make that destructive.
constexpr std::array<std::string_view, 3> kFindCommandOptions{"-exec", "-execdir", "-ok"};
constexpr std::array<std::string_view, 5> kFindDestructiveCommands{"rm", "mv", "chmod", "chown", "shred"};

// One set per table, built on first use (thread-safe static initialisation).
template <const auto& Table>
bool contains(std::string_view name) {
  static const NameSet set(Table.begin(), Table.end());
  return set.contains(name);
}

}  // namespace

bool isReadOnlyCommand(std::string_view name) { return contains<kReadOnlyCommands>(name); }
bool isReadOnlyGitSubcommand(std::string_view s) { return contains<kReadOnlyGitSubcommands>(s); }
bool isVersionOnlyFlag(std::string_view word) { return contains<kVersionOnlyFlags>(word); }
bool isPathWritingCommand(std::string_view name) { return contains<kPathWritingCommands>(name); }
bool isDownloadCommand(std::string_view name) { return contains<kDownloadCommands>(name); }
bool isInterpreter(std::string_view name) { return contains<kInterpreters>(name); }
bool isGitRemoteChange(std::string_view word) { return contains<kGitRemoteChanges>(word); }
bool isFindCommandOption(std::string_view word) { return contains<kFindCommandOptions>(word); }
bool isFindDestructiveCommand(std::string_view name) { return contains<kFindDestructiveCommands>(name); }

bool isProtectedPath(std::string_view path) {
  for (auto prefix : protectedSystemPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace velta::ShellCommandAnalyzer::tables
