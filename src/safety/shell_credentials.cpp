// Words of a command that name a credential place: whatever the command does with the path
// (reads, copies, archives, lists, searches, sources it), the user is asked first.
#include "safety/credential_places.h"
#include "safety/shell_classification.h"
#include "safety/shell_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;

class WordReader {
 public:
  WordReader(std::string_view workspace, std::string_view folder, WorkspaceLinks& links, HomePath& home)
      : workspace_(workspace), folder_(folder), links_(links), home_(home), places_(CredentialPlaces::current()) {}

  // The group of the place a word may name, trying the word itself and what follows its first
  // "=" («--file=…», «if=…», an assignment) or a leading "@" (curl's «-d @file»).
  std::optional<std::string_view> wordGroup(std::string_view word, bool commandWord) {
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
    if (isUnresolvable(word)) return variableGroup(word);
    std::string path = resolvePathInFolder(word, folder_, home_.get());
    std::string located = locatePath(path, workspace_, &links_.kinds());
    if (auto group = places_.groupOfPattern(path, workspace_)) return group;
    if (located != path) return places_.groupOfPattern(located, workspace_);
    return std::nullopt;
  }

  // A word with a value known only at run time may name any place near the folder its fixed
  // start names; a word that starts with such a value names nothing fixed and is left alone.
  std::optional<std::string_view> variableGroup(std::string_view word) {
    if (word.starts_with("~-")) return std::nullopt;  // the previous folder: unknown
    size_t from = 0;
    for (std::string_view home : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
      if (word.starts_with(home) && (word.size() == home.size() || word[home.size()] == '/')) {
        from = home.size();
        break;
      }
    }
    size_t cut = word.find_first_of("$`{", from);
    if (cut == std::string_view::npos) cut = word.size();
    size_t slash = word.substr(0, cut).rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view fixed = word.substr(0, slash == 0 ? 1 : slash);
    if (isUnresolvable(fixed)) return std::nullopt;  // a «~name» past the lookup limit
    std::string folder = resolvePathInFolder(fixed, folder_, home_.get());
    std::string located = locatePath(folder, workspace_, &links_.kinds());
    if (auto group = places_.groupNear(folder, workspace_)) return group;
    if (located != folder) return places_.groupNear(located, workspace_);
    return std::nullopt;
  }

  std::string_view workspace_;
  std::string_view folder_;
  WorkspaceLinks& links_;
  HomePath& home_;
  const CredentialPlaces::Places& places_;
};

}  // namespace

std::optional<RiskAssessment> classifyCredentialWords(const std::vector<std::string>& words,
                                                      const std::vector<Redirection>& redirections,
                                                      std::string_view workspace, std::string_view folder,
                                                      WorkspaceLinks& links, HomePath& home) {
  WordReader reader(workspace, folder, links, home);
  std::optional<std::string_view> group;
  for (size_t i = 0; i < words.size() && !group; ++i) group = reader.wordGroup(words[i], i == 0);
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
