#include "safety/places/shell_paths.h"
#include "safety/places/shell_real_paths.h"

#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace velta::ShellCommandAnalyzer {

namespace {

// Where the bash pattern matches a start ('#') or an end ('%') of `value`, the shortest or
// longest match: its first and past-the-last positions; none.
std::optional<std::pair<size_t, size_t>> matched(const std::string& pattern, std::string_view value, char side,
                                                 bool longest) {
  for (size_t i = 0; i <= value.size(); ++i) {
    const size_t length = longest ? value.size() - i : i;
    const size_t from = side == '#' ? 0 : value.size() - length;
    if (::fnmatch(pattern.c_str(), std::string(value.substr(from, length)).c_str(), 0) == 0) {
      return std::pair{from, from + length};
    }
  }
  return std::nullopt;
}

// «${NAME<operator>}» applied to the value, for the operators whose result needs nothing but
// fixed text: defaults, removal of a matched start or end, replacement, «@E» and «@P»; none
// for any other.
std::optional<std::string> applyOperator(std::string_view op, std::string value) {
  if (op.empty() || op == "@E" || op == "@P") return value;
  if (op.find_first_of("$`'\"") != std::string_view::npos) return std::nullopt;  // expanded again at run time
  const size_t sign = op[0] == ':' ? 1 : 0;  // with «:», an empty value counts as unset
  if (op.find_first_of("-=?+") == sign) {
    const bool set = sign == 0 || !value.empty();
    const std::string word(op.substr(sign + 1));
    if (op[sign] == '+') return set ? word : std::string();
    return set ? value : word;
  }
  if (op[0] == '#' || op[0] == '%') {
    const bool longest = op.size() > 1 && op[1] == op[0];
    auto found = matched(std::string(op.substr(longest ? 2 : 1)), value, op[0], longest);
    if (!found) return value;
    return op[0] == '#' ? value.substr(found->second) : value.substr(0, found->first);
  }
  if (op[0] != '/') return std::nullopt;
  op.remove_prefix(1);
  const char kind = !op.empty() && (op[0] == '/' || op[0] == '#' || op[0] == '%') ? op[0] : 0;
  if (kind != 0) op.remove_prefix(1);
  const size_t split = op.find('/');
  const std::string pattern(op.substr(0, split));
  const std::string by(split == std::string_view::npos ? std::string_view() : op.substr(split + 1));
  if (kind == '#' || kind == '%') {
    auto found = matched(pattern, value, kind, true);
    return found ? value.replace(found->first, found->second - found->first, by) : value;
  }
  std::string out;
  for (size_t at = 0; at < value.size();) {
    auto found = pattern.empty() ? std::nullopt : matched(pattern, std::string_view(value).substr(at), '#', true);
    if (!found || found->second == 0) {
      out.push_back(value[at++]);
      continue;
    }
    out += by;
    at += found->second;
    if (kind != '/') return out + value.substr(at);
  }
  return out;
}

// A word's leading expansion of the home folder or the current folder: «$HOME», «${HOME}»,
// «${HOME<operator>}», «$PWD» and «${PWD}», up to the end of the word or a «/».
struct PlaceVariable {
  size_t length = 0;  // 0: none
  bool home = true;
  std::string_view op;
};

PlaceVariable placeVariable(std::string_view word) {
  for (std::string_view name : {std::string_view("HOME"), std::string_view("PWD")}) {
    PlaceVariable found{0, name == "HOME", {}};
    if (word.starts_with("$") && word.substr(1).starts_with(name)) {
      found.length = name.size() + 1;
    } else if (word.starts_with("${") && word.substr(2).starts_with(name)) {
      const size_t close = word.find('}');
      if (close == std::string_view::npos) continue;
      found.op = word.substr(name.size() + 2, close - name.size() - 2);
      found.length = close + 1;
      if (!found.op.empty() && std::isalnum(static_cast<unsigned char>(found.op[0]))) continue;  // ${HOMEDIR}
      // Operators only on the home folder: the line chooses how long the current folder is, and
      // matching a pattern costs its length squared.
      if (!applyOperator(found.op, "/").has_value() || (!found.home && !found.op.empty())) continue;
    }
    if (found.length != 0 && (word.size() == found.length || word[found.length] == '/')) return found;
  }
  return {};
}

// The shell's own folder as a process sees it: «/proc/self/cwd» (or thread-self's, or a task's
// of self), up to the end of the path or a «/»; 0 when the path starts otherwise. The analysis
// must not resolve it: its own process's folder is not the command's.
size_t ownFolderLength(std::string_view path) {
  if (!path.starts_with('/') || path.find("proc") == std::string_view::npos) return 0;
  std::vector<std::string_view> parts;
  size_t end = 0;
  eachComponent(path, [&](std::string_view part) {
    parts.push_back(part);
    end = size_t(part.data() + part.size() - path.data());
    return part != "cwd" && parts.size() < 5;
  });
  const bool self = parts.size() >= 3 && parts[0] == "proc" && (parts[1] == "self" || parts[1] == "thread-self");
  const bool task = parts.size() == 5 && parts[2] == "task" &&
                    std::all_of(parts[3].begin(), parts[3].end(), [](char c) { return c >= '0' && c <= '9'; });
  return self && parts.back() == "cwd" && (parts.size() == 3 || task) ? end : 0;
}

// The home folder of the user a «~name» word names, as bash looks it up; none for an unknown name.
std::optional<std::string> lookUpUserHome(const std::string& name) {
  if (name.empty()) return std::nullopt;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

// The innermost UserLookupScope on this thread, if any.
thread_local UserLookupScope* currentLookupScope = nullptr;

std::optional<std::string> userHome(const std::string& name) {
  return currentLookupScope != nullptr ? currentLookupScope->home(name) : lookUpUserHome(name);
}

// The name a «~name» word looks up, or empty for «~», «~/…», «~+» and «~-».
std::string_view tildeUser(std::string_view word) {
  if (!word.starts_with('~')) return {};
  std::string_view name = word.substr(1, word.find('/') - 1);  // npos - 1 still reads to the end
  if (name == "+" || name == "-") return {};
  return name;
}

// The real path of an existing file or folder, or empty.
std::string realPath(const std::string& path) {
  if (RealPathScope* scope = RealPathScope::current(); scope != nullptr && path.starts_with('/')) {
    return scope->realPath(path).value_or(std::string());
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The first `count` parts (all by default) joined.
std::string joined(const std::vector<std::string_view>& parts, bool absolute, size_t count = SIZE_MAX) {
  std::string out;
  count = std::min(count, parts.size());
  for (size_t i = 0; i < count; ++i) {
    if (absolute || !out.empty()) out += '/';
    out.append(parts[i]);
  }
  if (absolute && out.empty()) out.push_back('/');
  return out;
}

// The fewest leading parts of an absolute path that do not resolve, given that all of them do
// not. Existence only shrinks as a path grows (no part is «..»), so a binary search finds the
// boundary with a logarithmic number of lookups.
size_t firstUnresolvedCount(const std::vector<std::string_view>& parts) {
  size_t resolves = 0;  // «/» always does
  size_t fails = parts.size();
  while (fails - resolves > 1) {
    size_t middle = resolves + (fails - resolves) / 2;
    (realPath(joined(parts, true, middle)).empty() ? fails : resolves) = middle;
  }
  return fails;
}

// How far the absolute path of `parts` resolves, looking each part up as realpath() does: all
// of it (SIZE_MAX) or the fewest leading parts that do not; none when a part is a symbolic
// link, which realPath() must follow. One lookup a part, stopping at the first that fails.
std::optional<size_t> resolvesWithoutLinks(const std::vector<std::string_view>& parts) {
  std::string prefix;
  char target[1];
  for (size_t i = 0; i < parts.size(); ++i) {
    prefix.push_back('/');
    prefix.append(parts[i]);
    if (::readlink(prefix.c_str(), target, sizeof target) >= 0) return std::nullopt;
    if (errno != EINVAL) return i + 1;  // EINVAL: there, and no link
  }
  return SIZE_MAX;
}

// A relative word with no «..» component, no leading «~» and no home variable.
bool isPlainRelative(std::string_view word) {
  if (word.empty() || word.starts_with('/') || word.starts_with('~') || placeVariable(word).length != 0) return false;
  return eachComponent(word, [](std::string_view part) { return part != ".."; });
}

// A path standardisation leaves as it is: no empty, «.» or «..» component and no trailing slash.
bool isStandard(std::string_view path) {
  if (path.size() <= 1) return path != ".";
  if (path.back() == '/') return false;
  size_t at = path.front() == '/' ? 1 : 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

UserLookupScope::UserLookupScope() : outer_(currentLookupScope) { currentLookupScope = this; }

UserLookupScope::~UserLookupScope() { currentLookupScope = outer_; }

std::optional<std::string> UserLookupScope::home(const std::string& name) {
  auto found = homes_.find(name);
  if (found != homes_.end()) return found->second;
  if (homes_.size() >= kMostNames) return std::nullopt;
  return homes_.emplace(name, lookUpUserHome(name)).first->second;
}

bool UserLookupScope::pastLimit(std::string_view name) const {
  return homes_.size() >= kMostNames && homes_.find(std::string(name)) == homes_.end();
}

std::string standardizePath(std::string_view path) {
  if (isStandard(path)) return std::string(path);
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::string resolvedPrefix;  // storage the parts may point into after a symbolic-link lookup
  bool prefixIsReal = false;   // the parts already name a real, link-free folder
  // The parts from this many on are known not to resolve, so a «..» after them needs no lookup.
  size_t unresolvedFrom = SIZE_MAX;
  eachComponent(path, [&](std::string_view part) {
    if (part != "..") {
      parts.push_back(part);
      prefixIsReal = false;
      return true;
    }
    if (!absolute) {
      parts.push_back(part);
      return true;
    }
    if (!parts.empty() && !prefixIsReal && parts.size() < unresolvedFrom) {
      // Mostly no part is a link: one pass tells how far the path resolves.
      std::optional<size_t> resolved = resolvesWithoutLinks(parts);
      std::string real = resolved ? std::string() : realPath(joined(parts, true));
      if (resolved == SIZE_MAX) {
        prefixIsReal = true;  // the parts are their own real path
      } else if (resolved) {
        unresolvedFrom = *resolved;
      } else if (real.empty()) {
        unresolvedFrom = firstUnresolvedCount(parts);
      } else {
        resolvedPrefix = std::move(real);
        parts.clear();
        eachComponent(resolvedPrefix, [&](std::string_view component) {
          parts.push_back(component);
          return true;
        });
        prefixIsReal = true;
      }
    }
    if (!parts.empty()) parts.pop_back();
    if (parts.size() < unresolvedFrom) unresolvedFrom = SIZE_MAX;  // a later part may differ
    return true;
  });
  return joined(parts, absolute);
}

std::string resolvePathInFolder(std::string_view word, std::string_view folder, std::string_view home) {
  if (isPlainRelative(word) && folder.starts_with('/')) {
    // Nothing in it reads the file system: extend the standardised folder instead of
    // standardising the whole path again, which makes a chain of folder changes quadratic.
    std::string path(folder);
    std::string tail = standardizePath(word);
    if (tail.empty()) return path;
    if (!path.ends_with('/')) path.push_back('/');
    path.append(tail);
    if (size_t own = ownFolderLength(path)) return standardizePath(std::string(folder) + path.substr(own));
    return path;
  }
  std::string_view rest = word;  // what follows the home path, or the whole word
  std::string start;             // the folder the word starts from, when it names one
  if (word.starts_with("~/") || word == "~") {
    start = home;
    rest = word.substr(1);
  } else if (PlaceVariable variable = placeVariable(word); variable.length != 0) {
    start = *applyOperator(variable.op, std::string(variable.home ? home : folder));
    rest = word.substr(variable.length);
  } else if (word.starts_with('~')) {
    // «~+» is the current folder and «~name» that user's home folder, as bash expands them.
    size_t slash = word.find('/');
    std::string name(word.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::optional<std::string> named = name == "+" ? std::optional<std::string>(folder) : userHome(name);
    if (named) {
      start = std::move(*named);
      rest = slash == std::string_view::npos ? std::string_view() : word.substr(slash);
    }
  }
  std::string path = start;
  path.append(rest);
  if (!path.starts_with('/')) path = std::string(folder).append("/").append(path);
  if (size_t own = ownFolderLength(path)) path = std::string(folder) + path.substr(own);
  return standardizePath(path);
}

bool isInsideWorkspace(std::string_view path, const std::filesystem::path& workspace) {
  return isInsideFolder(path, standardizedFolder(workspace));
}

bool isInsideFolder(std::string_view path, std::string_view root) {
  if (root.empty()) return false;  // no folder holds anything
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

std::optional<std::string> realLocation(std::string_view path, PathKinds* kinds) {
  if (RealPathScope* scope = RealPathScope::current(); kinds == nullptr && scope != nullptr) kinds = &scope->kinds();
  PathKinds once;
  PathKinds& lookups = kinds != nullptr ? *kinds : once;
  // The components still to walk, the next one last; a link's target goes on top of them.
  std::vector<std::string> pending;
  auto push = [&](std::string_view text) {
    std::vector<std::string_view> parts;
    eachComponent(text, [&](std::string_view part) {
      parts.push_back(part);
      return true;
    });
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.emplace_back(*part);
  };
  // Every component of `reached` exists and none is a link, until `missing`: from then on
  // nothing exists there and the rest is appended as written.
  PathKinds::Walk walk{"/", false, 0, false};
  // The walk of the folder part is remembered for the next word in the same folder.
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const bool remember = kinds != nullptr && slash != std::string_view::npos && slash > 0 && !last.empty() &&
                        last != "." && last != "..";
  const std::string_view folder = remember ? path.substr(0, slash) : std::string_view();
  bool remembered = true;
  if (!remember) {
    push(path);
  } else if (const PathKinds::Walk* known = lookups.walked(folder)) {
    if (known->loops) return std::nullopt;
    walk = *known;
    push(last);
  } else {
    push(last);
    push(folder);
    remembered = false;
  }
  while (!pending.empty()) {
    if (!remembered && pending.size() == 1) {
      lookups.rememberWalk(folder, walk);
      remembered = true;
    }
    std::string part = std::move(pending.back());
    pending.pop_back();
    std::string& reached = walk.reached;
    if (part == "..") {
      // Without links in it, the parent of what was reached is its text's parent.
      size_t at = reached.rfind('/');
      reached.resize(at == 0 ? 1 : at);
      continue;
    }
    appendComponent(reached, part);
    if (walk.missing) continue;
    PathKinds::Kind kind = lookups.kind(reached);
    if (kind == PathKinds::Kind::missing) {
      walk.missing = true;
    } else if (kind == PathKinds::Kind::link) {
      const std::string& target = lookups.target(reached);
      if (target.empty()) {
        walk.missing = true;  // gone since it was looked at
        continue;
      }
      if (++walk.followed > kMostLinksFollowed) {
        if (!remembered) lookups.rememberWalk(folder, {{}, false, 0, true});
        return std::nullopt;
      }
      reached.resize(std::max<size_t>(reached.rfind('/'), 1));  // a relative target counts from the link's folder
      if (target.starts_with('/')) reached = "/";
      push(target);
    }
  }
  return std::move(walk.reached);
}

PathKinds::Kind PathKinds::lookUp(std::string_view path) {
  name_.assign(path);
  struct stat info {};
  return ::lstat(name_.c_str(), &info) != 0 ? Kind::missing : S_ISLNK(info.st_mode) ? Kind::link : Kind::other;
}

PathKinds::Kind PathKinds::kind(std::string_view path) {
  auto found = seen_.find(path);
  if (found != seen_.end()) return found->second;
  return seen_.emplace(path, lookUp(path)).first->second;
}

void PathKinds::lookUpFolder(std::string_view folder) {
  folder_.assign(folder);
  struct stat info {};
  // A folder lstat could not pass through leaves nothing below it, nor does a file.
  folderHoldsNothing_ = ::stat(folder_.c_str(), &info) == 0 ? !S_ISDIR(info.st_mode)
                                                            : errno == ENOENT || errno == ENOTDIR || errno == EACCES ||
                                                                  errno == ELOOP || errno == ENAMETOOLONG;
  folderKnown_ = true;
}

bool PathKinds::holdsNothing(std::string_view folder) {
  if (!folderKnown_ || folder_ != folder) lookUpFolder(folder);
  return folderHoldsNothing_;
}

PathKinds::Kind PathKinds::kindBelow(std::string_view folder, std::string_view path) {
  if (path.size() > folder.size() + 1 && isInsideFolder(path, folder) && holdsNothing(folder)) return Kind::missing;
  return kind(path);
}

bool PathKinds::leadsThroughLink(std::string_view folder, std::string_view path) {
  if (!isInsideFolder(path, folder) || path.size() == folder.size()) return false;
  for (size_t at = folder.size() + 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    Kind kind = kindBelow(folder, path.substr(0, end));
    if (kind == Kind::missing) return false;
    if (kind == Kind::link) return true;
    at = end + 1;
  }
  return false;
}

const std::string& PathKinds::target(std::string_view path) {
  auto found = targets_.find(path);
  if (found != targets_.end()) return found->second;
  name_.assign(path);
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlink(name_.c_str(), target.data(), target.size());
  target.resize(length > 0 ? size_t(length) : 0);
  return targets_.emplace(path, std::move(target)).first->second;
}

const PathKinds::Walk* PathKinds::walked(std::string_view folder) const {
  auto found = walks_.find(folder);
  return found == walks_.end() ? nullptr : &found->second;
}

void PathKinds::rememberWalk(std::string_view folder, Walk walk) { walks_.emplace(folder, std::move(walk)); }

std::optional<std::string> locatePath(std::string_view path, std::string_view folder, PathKinds* kinds) {
  PathKinds once;  // without a caller's, every path is looked up afresh
  PathKinds& lookups = kinds != nullptr ? *kinds : once;
  if (!lookups.leadsThroughLink(folder, path)) return std::string(path);
  return realLocation(path, &lookups);
}

bool isUnresolvable(std::string_view word) {
  if (word.starts_with("~-")) return true;  // the previous folder
  if (currentLookupScope != nullptr && !tildeUser(word).empty() && currentLookupScope->pastLimit(tildeUser(word))) return true;
  if (hasBraceExpansion(word)) return true;
  word.remove_prefix(placeVariable(word).length);
  return word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos;
}

std::string knownFolder(std::string_view word) {
  std::string_view prefix = word.substr(0, word.find_first_of("$`{", placeVariable(word).length));
  size_t slash = prefix.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(prefix.substr(0, slash + 1));
}

bool hasBraceExpansion(std::string_view word) {
  size_t open = word.find('{');
  while (open != std::string_view::npos) {
    size_t close = word.find('}', open + 1);
    if (close == std::string_view::npos) return false;
    std::string_view inside = word.substr(open + 1, close - open - 1);
    if (inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos) return true;
    open = word.find('{', open + 1);
  }
  return false;
}

bool hasGlob(std::string_view word) {
  // A plain loop: find_first_of() would look each character up in the set by a call of its own.
  if (std::any_of(word.begin(), word.end(), [](char c) { return c == '*' || c == '?'; })) return true;
  size_t open = word.find('[');
  return open != std::string_view::npos && word.find(']', open + 1) != std::string_view::npos;
}

std::string standardizedFolder(const std::filesystem::path& folder) {
  if (folder.is_absolute()) return standardizePath(folder.native());
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  return standardizePath((current / folder).native());
}

}  // namespace velta::ShellCommandAnalyzer
