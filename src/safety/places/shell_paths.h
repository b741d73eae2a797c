// Path words of a shell command resolved against the workspace and the home folder, for the
// risk analysis. Pure functions apart from the file system's symbolic links, which the
// standardisation of ".." and locatePath() consult; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velta::ShellCommandAnalyzer {

// Calls `visit` with each component of `path` in order, passing over empty ones and «.», until
// it returns false; whether it never did.
template <typename Visit>
bool eachComponent(std::string_view path, Visit&& visit) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    at = end + 1;
    if (!component.empty() && component != "." && !visit(component)) return false;
  }
  return true;
}

// Appends a component to a path, with a slash between them.
inline void appendComponent(std::string& path, std::string_view component) {
  if (!path.ends_with('/')) path.push_back('/');
  path.append(component);
}

// A path with «.» and empty components and a trailing slash dropped. In an absolute path each
// «..» goes to the real parent: the part before it has its symbolic links resolved when it
// exists, then loses its last component («/..» stays «/»). A relative path keeps its «..».
std::string standardizePath(std::string_view path);

// «~», «~/…», «$HOME», «${HOME}», «${HOME}» with a parameter operator of fixed text
// («${HOME%/}», «${HOME:-x}», «${HOME/#/}») and those followed by «/…» become the path bash
// expands them to and what follows it; «$PWD» and its like, «~+» and «/proc/self/cwd» are
// `folder` (the command's own folder, not the analysis's), and «~name» the home folder of that
// user in the password database (a name it does not know leaves the word as written). Any other
// word is taken as written. A relative result is appended to `folder`, a folder standardised by
// standardizedFolder() (the analysis does that once per command line). Always standardised.
std::string resolvePathInFolder(std::string_view word, std::string_view folder, std::string_view home);

// Whether the absolute, standardised `path` is the workspace or inside it. Compares texts only.
bool isInsideWorkspace(std::string_view path, const std::filesystem::path& workspace);

// The same, for a folder already standardised by standardizedFolder().
bool isInsideFolder(std::string_view path, std::string_view folder);

// While one lives on a thread, «~name» words are looked up in the password database once per
// name, and at most kMostNames names are looked up: a word naming yet another user counts as
// unresolvable (isUnresolvable()). One per analysed line keeps a line of many such words linear.
// Scopes nest; each belongs to the thread that made it.
class UserLookupScope {
 public:
  static constexpr size_t kMostNames = 16;

  UserLookupScope();
  ~UserLookupScope();
  UserLookupScope(const UserLookupScope&) = delete;
  UserLookupScope& operator=(const UserLookupScope&) = delete;

  // The user's home folder; none for an unknown name or one past the limit.
  std::optional<std::string> home(const std::string& name);
  // Whether looking the name up would go past the limit.
  bool pastLimit(std::string_view name) const;

 private:
  UserLookupScope* outer_;
  std::unordered_map<std::string, std::optional<std::string>> homes_;
};

// What the file system holds at paths, each looked up once (lstat). One per analysis; not
// thread-safe.
class PathKinds {
 public:
  enum class Kind { missing, link, other };

  PathKinds() = default;
  PathKinds(const PathKinds&) = delete;
  PathKinds& operator=(const PathKinds&) = delete;

  Kind kind(std::string_view path);
  // The same for a path inside `folder`: when nothing can be below the folder (looked up once),
  // without a lookup of its own.
  Kind kindBelow(std::string_view folder, std::string_view path);

  // Whether nothing can exist below `folder`: it is missing, no folder, or cannot be passed
  // through.
  bool holdsNothing(std::string_view folder);
  // The same, known without looking: false when the folder was not looked up yet.
  bool knownToHoldNothing(std::string_view folder) const {
    return folderKnown_ && folderHoldsNothing_ && folder_ == folder;
  }

  // What the symbolic link at `path` holds (readlink), looked up once; empty when it cannot be
  // read.
  const std::string& target(std::string_view path);

  // Where realLocation() stood after a folder's text: remembered, so the many words below one
  // folder follow its links once.
  struct Walk {
    std::string reached;
    bool missing = false;
    size_t followed = 0;
    bool loops = false;
  };
  const Walk* walked(std::string_view folder) const;
  void rememberWalk(std::string_view folder, Walk walk);

  // Whether a component of the absolute, standardised `path` below `folder` is a symbolic link,
  // looking no further than the first that does not exist: where locatePath() leaves the text.
  bool leadsThroughLink(std::string_view folder, std::string_view path);

 private:
  // Found by a path's text without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void lookUpFolder(std::string_view folder);
  Kind lookUp(std::string_view path);

  std::unordered_map<std::string, Kind, TextHash, std::equal_to<>> seen_;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> targets_;
  std::unordered_map<std::string, Walk, TextHash, std::equal_to<>> walks_;
  std::string name_;    // the path looked up, ended by a null character
  std::string folder_;  // the folder looked up last
  bool folderKnown_ = false;
  bool folderHoldsNothing_ = false;
};

// The most symbolic links the kernel follows for one path before it gives up with ELOOP.
constexpr size_t kMostLinksFollowed = 40;

// Where the kernel reaches the absolute `path`: every symbolic link on the way is followed,
// whether its target exists or not, in a chain, relative or absolute, and a «..» after a link
// climbs from where the link leads; from the first component that does not exist on, the rest is
// appended as written. None when the links loop or chain past kMostLinksFollowed, where the
// kernel reaches nothing. Reads the file system, through `kinds` when given.
std::optional<std::string> realLocation(std::string_view path, PathKinds* kinds = nullptr);

// Where an absolute, standardised path leads: the same text unless a component below `folder`
// is a symbolic link, in which case its realLocation() (none when the links loop).
std::optional<std::string> locatePath(std::string_view path, std::string_view folder, PathKinds* kinds = nullptr);

// Whether the word's value depends on the shell at run time: it holds "$" or a backtick other
// than in a leading home or current folder resolvePathInFolder() expands, it is «~-» (the previous folder), or it holds a brace
// expansion («{a,b}», «{1..3}») that makes several words of it, or it is a «~name» word past
// the current UserLookupScope's limit.
bool isUnresolvable(std::string_view word);

// The folder a word holding a value known only at run time certainly lies in: what comes before
// the first "$", backtick or brace after a leading home or current folder, up to its last "/"
// («~/$F» gives «~/»); empty when none.
std::string knownFolder(std::string_view word);

// Whether the word holds a brace expansion: «{…}» with a comma or «..» inside.
bool hasBraceExpansion(std::string_view word);

// Whether the word holds a glob bash expands: «*», «?» or «[…]».
bool hasGlob(std::string_view word);

// Whether bash decides what the word names only as it runs: a variable, a substitution, a brace
// expansion or a glob.
inline bool knownOnlyAtRunTime(std::string_view word) { return isUnresolvable(word) || hasGlob(word); }

// The standardised absolute text of a folder path (a relative one counts from the current folder).
std::string standardizedFolder(const std::filesystem::path& folder);

}  // namespace velta::ShellCommandAnalyzer
