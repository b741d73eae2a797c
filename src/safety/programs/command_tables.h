// The constant command tables of the shell-command risk analysis. The sets are built once, on
// first use, and then only read; safe from any thread. A command no table lists is never known
// to be harmless.
#pragma once

#include <array>
#include <string_view>

namespace velta::ShellCommandAnalyzer::tables {

bool isReadOnlyCommand(std::string_view name);
bool isReadOnlyGitSubcommand(std::string_view subcommand);
bool isVersionOnlyFlag(std::string_view word);
bool isPathWritingCommand(std::string_view name);
bool isDownloadCommand(std::string_view name);
bool isInterpreter(std::string_view name);
bool isGitRemoteChange(std::string_view word);
bool isFindCommandOption(std::string_view word);
bool isFindDestructiveCommand(std::string_view name);
bool isFindWritingOption(std::string_view word);
bool isElevationCommand(std::string_view name);
bool isPowerCommand(std::string_view name);
bool isSystemctlPowerVerb(std::string_view verb);
bool isSystemctlReadOnlyVerb(std::string_view verb);
bool isDiskTool(std::string_view name);
bool isFileSystemMaker(std::string_view name);
bool isNetcat(std::string_view name);
bool isIptables(std::string_view name);
bool isIptablesChange(std::string_view longOption);
bool isShell(std::string_view name);
bool isProgramChoosingVariable(std::string_view name);

// Whether the command can send data to another host, change the system or delete, by the rules
// of this analysis: an allow rule naming it alone would let every later use of it run unasked.
bool reachesBeyondOneUse(std::string_view name);

// Whether a written path keeps nothing and harms nothing: the null and zero devices, standard
// input, output and error, a terminal (/dev/tty, /dev/ttyN, /dev/pts/N), the command's own
// descriptors (/dev/fd/N, /proc/self/fd/N), or /proc itself.
bool keepsNothing(std::string_view path);

// System folders a command must not write into unasked, in order; each ends with a slash, so
// «/etc» itself is not protected. The first seven are the other platform's; the last four play
// the same role on Linux.
inline constexpr auto protectedSystemPrefixes = std::to_array<std::string_view>({
    "/Library/", "/usr/", "/etc/", "/bin/", "/sbin/", "/var/", "/private/etc/",
    "/boot/", "/lib/", "/lib64/", "/sys/"});

bool isProtectedPath(std::string_view path);

}  // namespace velta::ShellCommandAnalyzer::tables
