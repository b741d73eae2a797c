// Telling a refusal of the limit from the command's other failures, by the command's own words.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/execution_limit.h"

namespace velta {

// When the output of a command run under `limit` says something was refused, whatever its exit
// status: one line naming the limit and what it holds, and quoting the command's own words (a
// place named there is the command's claim, not a fact). Nothing when no refusal shows, when the
// place named is one this program could not reach either, or when no limit was held (none,
// containment off, no Landlock). Under read-only a failed connection counts too. Where the words
// alone could be the system's (no terminal, no new privileges, another mount, a busy place), what
// the kernel tells this program of the same places decides; a relative place is taken from
// `workspace`. A refusal beside a socket call says a socket was refused; a failed connection to a
// socket that this program reaches outside `workspace` (which the view hid), named in the line or,
// for a line that names none, by the session's environment (SSH_AUTH_SOCK, the session bus,
// DOCKER_HOST), says so.
std::optional<std::string> refusalLine(ExecutionLimit limit, const std::string& output,
                                       const std::filesystem::path& home, const std::filesystem::path& workspace = {});

// For a command line that lists or looks up processes (ps, pgrep, pidof, pstree, top, pkill,
// killall as a command, or /proc's own entries or those of its processes as a word), or whose
// `output` says a process does not exist (no such process, a process's /proc entry missing), run
// under `limit`: the line that says the listing shows only the command's own processes, as its
// process namespace does. Nothing under none, where no namespace is made, or where this kernel
// makes none.
std::optional<std::string> ownProcessesLine(ExecutionLimit limit, std::string_view command,
                                            std::string_view output = {});

// For a command line that lists files with their owners (ls with a long listing, stat, find -ls)
// run under `limit` by an ordinary user: the line that says files of other users show as owned by
// nobody, as the user namespace that limit makes holds only this user. Nothing as root, under
// none, or where no namespace is made.
std::optional<std::string> ownersLine(ExecutionLimit limit, std::string_view command);

// The secrets of the current user (keys, tokens, saved logins, this program's data) that the
// refusals in `output` name, each once, in the order named, home-relative ones with "~". Only
// running with no limit opens them: the workspace limit keeps them closed too.
std::vector<std::string> refusedSecretPlaces(const std::string& output, const std::filesystem::path& home,
                                             const std::filesystem::path& workspace);

// The first place outside `workspace` that a refusal in `output` names and that a person may let
// the workspace limit write (writableOutside(): no secret, no place something runs later, not the
// home folder itself): the narrow step before no limit. None when no refusal names one.
std::optional<std::string> refusedOutsidePlace(const std::string& output, const std::filesystem::path& home,
                                               const std::filesystem::path& workspace);

}  // namespace velta
