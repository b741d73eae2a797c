// Path words of a shell command resolved against the workspace and the home folder, for the
// risk analysis. Pure functions apart from the file system's symbolic links, which only the
// standardisation of ".." consults; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta::ShellCommandAnalyzer {

// A path with «.» and empty components and a trailing slash dropped. In an absolute path each
// «..» goes to the real parent: the part before it has its symbolic links resolved when it
// exists, then loses its last component («/..» stays «/»). A relative path keeps its «..».
std::string standardizePath(std::string_view path);

// «~», «~/…», «$HOME», «${HOME}» and those followed by «/…» become the home path and what
// follows it; «~+» is `cwd`, and «~name» the home folder of that user in the password database
// (a name it does not know leaves the word as written). Any other word is taken as written. A
// relative result is appended to `cwd` (a relative or empty `cwd` counts from the current
// folder). Always standardised.
std::string resolvePath(std::string_view word, const std::filesystem::path& cwd,
                        std::string_view home);

// Whether the absolute, standardised `path` is the workspace or inside it. Compares texts only.
bool isInsideWorkspace(std::string_view path, const std::filesystem::path& workspace);

// The same two, for a folder already standardised by standardizedFolder() (the analysis does
// that once per command line).
std::string resolvePathInFolder(std::string_view word, std::string_view folder, std::string_view home);
bool isInsideFolder(std::string_view path, std::string_view folder);

// Whether the word's value depends on the shell at run time: it holds "$" or a backtick other
// than in a leading «$HOME» or «${HOME}», it is «~-» (the previous folder), or it holds a brace
// expansion («{a,b}», «{1..3}») that makes several words of it.
bool isUnresolvable(std::string_view word);

// Whether the word holds a brace expansion: «{…}» with a comma or «..» inside.
bool hasBraceExpansion(std::string_view word);

// The standardised absolute text of a folder path (a relative one counts from the current folder).
std::string standardizedFolder(const std::filesystem::path& folder);

}  // namespace velta::ShellCommandAnalyzer
