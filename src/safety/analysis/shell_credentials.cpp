// Words of a command that name a credential place: whatever the command does with the path
// (reads, copies, archives, lists, searches, sources it), the user is asked first.
#include "safety/places/credential_places.h"
#include "safety/programs/program_rows.h"
#include "safety/analysis/shell_classification.h"
#include "safety/shell/shell_lexer.h"
#include "safety/places/shell_paths.h"

#include <algorithm>
#include <unordered_set>

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;

// Whether the word holds one of the characters; a plain loop, as find_first_of() looks each
// character of the word up in the set by a call of its own.
bool holdsAnyOf(std::string_view word, std::string_view characters) {
  for (char c : word) {
    for (char wanted : characters) {
      if (c == wanted) return true;
    }
  }
  return false;
}

// A word that names no value known only at run time: no «~» start, no «$», «`» or «{».
bool fixedText(std::string_view word) { return !word.starts_with('~') && !holdsAnyOf(word, "$`{"); }

// A relative word that stays below the folder as written: no «..», no «~», no value known only
// at run time.
bool staysBelowFolder(std::string_view word) {
  return fixedText(word) && eachComponent(word, [](std::string_view component) { return component != ".."; });
}

// resolvePathInFolder() of a word that stays below the folder, written into `path`.
void joinBelow(std::string& path, std::string_view folder, std::string_view word) {
  path.assign(folder);
  eachComponent(word, [&](std::string_view component) {
    appendComponent(path, component);
    return true;
  });
}

class WordReader {
 public:
  WordReader(const CredentialPlaces::Places& places, std::string_view workspace, std::string_view folder,
             WorkspaceLinks& links, CredentialMemo& memo)
      : places_(places), workspace_(workspace), folder_(folder), links_(links), memo_(memo) {
    // Most commands run in the workspace, far from every place: their relative words can only
    // reach one through a link. Most commands also run where the one before them did.
    if (memo.folder.empty() || memo.folder != folder) {
      memo.folder.assign(folder);
      // A folder reached through a link is as near as where it leads («cd /home/u» for /var/home/u).
      std::optional<std::string> real = realLocation(folder, &links.kinds());
      memo.farFromPlaces = !places.groupNear(folder, workspace) && (!real || *real == folder ||
                                                                    !places.groupNear(*real, workspace));
    }
    farFromPlaces_ = memo.farFromPlaces;
    folderInWorkspace_ = isInsideFolder(folder, workspace);
  }

  // The group of the place a word may name, trying the word itself and what follows its first
  // "=" («--file=…», «if=…», an assignment) or a leading "@" (curl's «-d @file»).
  // Whether words are followed through links below the workspace; the file system is asked once
  // per word, so words no command opens are spared it.
  void followLinks(bool follow) { followLinks_ = follow; }

  std::optional<std::string_view> wordGroup(std::string_view word, bool commandWord) {
    // «file:///home/u/.ssh/id_rsa», «file://localhost/…»: a local file by URL.
    if (word.size() > 5 && (word.starts_with("file:") || word.starts_with("FILE:"))) {
      std::string_view rest = word.substr(5);
      if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        rest.remove_prefix(std::min(rest.size(), rest.find('/')));
      }
      if (rest.starts_with('/')) return pathGroup(rest);
    }
    if (word.empty() || word.find("://") != std::string_view::npos) return std::nullopt;
    std::optional<std::string_view> found;
    // A plain command name is looked up among the programs, not taken as a path.
    bool plainName = commandWord && word.find('/') == std::string_view::npos;
    if (!word.starts_with('-') && !plainName) found = pathGroup(word);
    size_t equals = word.find('=');
    if (!found && equals != std::string_view::npos) found = pathGroup(word.substr(equals + 1));
    return found;
  }

 private:
  std::optional<std::string_view> pathGroup(std::string_view word) {
    if (word.starts_with('@')) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    const bool relative = !word.starts_with('/');
    if (relative && farFromPlaces_ && staysBelowFolder(word)) return throughLink(word);
    if (isUnresolvable(word)) return variableGroup(word);
    if (relative && resolvesAsWritten(word)) return places_.groupOfPattern(memo_.path, workspace_);
    std::string path = resolvePathInFolder(word, folder_, places_.home());
    if (auto group = places_.groupOfPattern(path, workspace_)) return group;
    return ledGroup(path);
  }

  // The group of the place a path leads to elsewhere through links, when they are followed.
  std::optional<std::string_view> ledGroup(std::string_view path, bool near = false) {
    if (!followLinks_) return std::nullopt;
    auto [where, led] = judgePlace(path, workspace_, &links_);
    // A link outside the workspace leads to a secret as well («/home» → «/var/home»); /proc is
    // seen as the agent sees it, not the command (a device is neither outside nor system).
    if ((where == Where::outside || where == Where::system) && led == path && !path.starts_with("/proc/")) {
      led = realLocation(path, &links_.kinds()).value_or(led);
    }
    if (where == Where::loops || led == path) return std::nullopt;
    return near ? places_.groupNear(led, workspace_) : places_.groupOfPattern(led, workspace_);
  }

  // Whether the relative word leads where its text says, into memo_.path: its «..» only climb
  // below the workspace, where nothing exists, so no link is on the way and the lookups that
  // resolvePathInFolder() would make all fail.
  bool resolvesAsWritten(std::string_view word) {
    if (!fixedText(word) || !folderInWorkspace_) return false;
    std::string& path = memo_.path;
    path.assign(folder_);
    bool climbs = false;  // a word without «..» costs resolvePathInFolder() no lookup
    const bool below = eachComponent(word, [&](std::string_view component) {
      if (component != "..") {
        appendComponent(path, component);
      } else if (path.size() > workspace_.size() && links_.kinds().holdsNothing(workspace_)) {
        path.resize(path.rfind('/'));
        climbs = true;
      } else {
        return false;
      }
      return true;
    });
    return below && climbs;
  }

  // A word below a folder far from every place: only a link on its way can lead to one.
  std::optional<std::string_view> throughLink(std::string_view word) {
    std::string_view first = word.substr(0, word.find('/'));
    if (!followLinks_ || hasGlob(first) || !folderInWorkspace_) return std::nullopt;  // no link to look up
    if (links_.kinds().knownToHoldNothing(workspace_)) return std::nullopt;
    // Mostly there is none: known without making the path anew.
    joinBelow(memo_.path, folder_, word);
    if (!links_.kinds().leadsThroughLink(workspace_, memo_.path)) return std::nullopt;
    return ledGroup(resolvePathInFolder(word, folder_, places_.home()));
  }

  // A word with a value known only at run time may name any place near the folder its fixed
  // start names; a word that starts with such a value names nothing fixed and is left alone.
  std::optional<std::string_view> variableGroup(std::string_view word) {
    const std::string fixed = knownFolder(word);
    if (fixed.empty() || isUnresolvable(fixed)) return std::nullopt;  // «~-», or a «~name» past the lookup limit
    std::string folder = resolvePathInFolder(fixed, folder_, places_.home());
    if (auto group = places_.groupNear(folder, workspace_)) return group;
    return ledGroup(folder, true);
  }

  const CredentialPlaces::Places& places_;
  std::string_view workspace_;
  std::string_view folder_;
  WorkspaceLinks& links_;
  CredentialMemo& memo_;
  bool farFromPlaces_ = false;
  bool folderInWorkspace_ = false;
  bool followLinks_ = true;
};

}  // namespace

std::optional<RiskAssessment> classifyCredentialWords(const std::vector<std::string>& words,
                                                      const std::vector<Redirection>& redirections,
                                                      const CredentialPlaces::Places& places,
                                                      std::string_view workspace, std::string_view folder,
                                                      WorkspaceLinks& links, CredentialMemo& memo) {
  WordReader reader(places, workspace, folder, links, memo);
  std::optional<std::string_view> group;
  // A word with no backslash and no slash is its own command name.
  std::string_view name = words.empty() ? std::string_view() : std::string_view(words.front());
  std::string unquoted;
  if (holdsAnyOf(name, "\\/")) name = unquoted = commandName(name);
  // One that never opens its arguments (or «:», the shell's no-op): a link so named reads nothing.
  reader.followLinks(name != ":" && !hasRole(name, Role::opensNothing));
  // A word written again names the same place: a line repeating one word thousands of times
  // costs one reading of it.
  std::unordered_set<std::string_view> read;
  for (size_t i = 0; i < words.size() && !group; ++i) {
    if (i == 0 || read.insert(words[i]).second) group = reader.wordGroup(words[i], i == 0);
  }
  reader.followLinks(true);  // a redirection opens its target
  for (const Redirection& redirection : redirections) {
    if (group) break;
    if (redirection.kind == Redirection::Kind::input || redirection.kind == Redirection::Kind::output) {
      group = reader.wordGroup(redirection.target, false);
    }
  }
  if (!group) return std::nullopt;
  return RiskAssessment{Level::destructive, CredentialPlaces::reason(*group)};
}

}  // namespace velta::ShellCommandAnalyzer::detail
