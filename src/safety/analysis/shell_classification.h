// Internal to the shell-command analysis: the verdict on one part of a command line (a simple
// command, wherever it stands: a segment, a substitution, a nested command line, what sudo or
// find -exec runs) and the rules that reach it. Pure functions apart from looking up symbolic
// links below the workspace; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safety/places/credential_places.h"
#include "safety/terms/risk_assessment.h"
#include "safety/shell/shell_lexer.h"
#include "safety/shell/shell_split.h"
#include "safety/places/shell_paths.h"
#include "safety/shell/shell_words.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta::ShellCommandAnalyzer::detail {

struct Classification {
  enum class Case {
    hardDeny,         // refuse; `reason`
    alwaysAsk,        // ask in every mode; `risk`
    approvable,       // changes something; the mode decides; can be remembered; `reason`
    workspaceScoped,  // writes only inside the workspace
    remembered,       // covered by a stored allow rule
    readOnly,         // harmless
  };

  Case kind = Case::readOnly;
  std::string reason;
  RiskAssessment risk;
  // An alwaysAsk verdict asked only because the command writes these places outside the
  // workspace, each where its links lead: a person's yes needs no more than the workspace limit
  // with them writable.
  std::vector<std::string> writesOutside;

  static Classification hardDeny(std::string reason) { return {Case::hardDeny, std::move(reason), {}, {}}; }
  static Classification alwaysAsk(RiskAssessment::Level level, std::string reason) {
    return {Case::alwaysAsk, {}, {level, std::move(reason)}, {}};
  }
  // Asked as destructive for writing `place`, outside the workspace, and for nothing else.
  static Classification writingOutside(std::string reason, std::string place) {
    Classification verdict = alwaysAsk(RiskAssessment::Level::destructive, std::move(reason));
    verdict.writesOutside.push_back(std::move(place));
    return verdict;
  }
  static Classification approvable(std::string reason) { return {Case::approvable, std::move(reason), {}, {}}; }
  static Classification workspaceScoped(std::string reason) {
    return {Case::workspaceScoped, std::move(reason), {}, {}};
  }
  static Classification remembered(std::string reason) { return {Case::remembered, std::move(reason), {}, {}}; }
  static Classification readOnly() { return {Case::readOnly, {}, {}, {}}; }

  // How far the verdict holds the command back: a refusal above any question, a question by its
  // level, then approvable, then the verdicts that let it run.
  int weight() const {
    switch (kind) {
      case Case::hardDeny: return 100;
      case Case::alwaysAsk: return 10 + int(risk.level);
      case Case::approvable: return 3;
      case Case::workspaceScoped: return 2;
      case Case::remembered: return 1;
      case Case::readOnly: break;
    }
    return 0;
  }
};

// The verdict that holds the command back further; `first` among equals.
inline const Classification& higher(const Classification& first, const Classification& second) {
  return second.weight() > first.weight() ? second : first;
}

// The user's home path, standardised, read on first use for one part.
class HomePath {
 public:
  std::string_view get();

 private:
  std::optional<std::string> path_;
};

// What one analysis learns of the file system under the workspace: the workspace's real path,
// looked up on first use (empty when its links loop), and which paths are links.
class WorkspaceLinks {
 public:
  explicit WorkspaceLinks(std::string_view workspace) : workspace_(workspace) {}
  std::string_view realWorkspace();
  PathKinds& kinds() { return kinds_; }

 private:
  std::string_view workspace_;
  std::optional<std::string> real_;
  PathKinds kinds_;
};

// Links made earlier on the line, each name with the place it leads to (both resolved): a
// later write through the name lands there.
struct MadeLinks {
  std::vector<std::pair<std::string, std::string>> links;
  // The place a resolved path leads to through one of them, or none.
  std::optional<std::string> through(std::string_view path) const;
};

// Where a place is, judged in one order: a value known only at run time; a loop of links; the
// workspace; a place that keeps nothing (tables::keepsNothing); another device; a protected
// system folder; anywhere else. `path` is where it leads (the path as written through a loop).
enum class Where { runTime, loops, inside, nothing, device, system, outside };
struct Judged {
  Where where;
  std::string path;
};
// How the last component is reached: through a link there, or (what rm removes) as itself.
enum class Reach { follow, entry };

// The judge of places, which every rule asking where a place leads and what is there asks: the
// resolved path seen from `workspace`, through links the line made (`made`) and links below the
// workspace (looked up through `links`; none: afresh).
Judged judgePlace(std::string_view resolvedPath, std::string_view workspace, WorkspaceLinks* links,
                  const MadeLinks* made = nullptr, Reach reach = Reach::follow);

// What one part is judged on.
struct Part {
  const std::vector<std::string>& words;  // non-empty, quotes removed as bash removes them
  std::string_view raw;                   // the segment or substitution text
  const std::vector<Redirection>& redirections;
  std::string_view workspace;  // standardised workspace folder: writes inside it are allowed
  std::string_view folder;     // standardised folder relative words resolve against
  WorkspaceLinks* links = nullptr;  // none: every path is looked up afresh
  const std::vector<StoredPolicyRule>& allowRules;
  const std::vector<StoredPolicyRule>& denyRules;
  HomePath& home;

  // commandName() of the first word: what the built-in rules and deny rules compare.
  std::string name;
  // The first word names no path and no assignment chose where programs come from, so a
  // read-only table may vouch for it.
  bool plainName = true;
  // Some rule resolved a word, so the verdict may differ in another folder.
  mutable bool resolvedAWord = false;
  // An earlier command on the line made globs match dot names (shopt -s dotglob, GLOBIGNORE).
  bool dotNames = false;
  const MadeLinks* madeLinks = nullptr;  // none made

  std::span<const std::string> args() const { return std::span(words).subspan(1); }
  std::string resolve(std::string_view word) const;

  // judgePlace() of a word of the line, seen from this part (a value known only at run time is
  // `runTime`, its `path` the word itself).
  using Where = detail::Where;
  using Judged = detail::Judged;
  using Reach = detail::Reach;
  Judged judge(std::string_view word, Reach reach = Reach::follow) const;
  // The same for a path already resolved (a link's target, the folder a command runs in).
  Judged judgePath(std::string_view resolvedPath, Reach reach = Reach::follow) const;

  // The workspace's own records folder, and the same under the workspace's real path (empty
  // when no links are looked up or they loop).
  struct RecordFolders {
    std::string path;
    std::string real;
  };
  RecordFolders recordFolders() const;
  // Whether a place (where judge() found it leads) is in those records, under either folder.
  bool inRecords(std::string_view path) const;
};

Part makePart(const std::vector<std::string>& words, std::string_view raw,
              const std::vector<Redirection>& redirections, std::string_view workspace, std::string_view folder,
              const std::vector<StoredPolicyRule>& allowRules, const std::vector<StoredPolicyRule>& denyRules,
              HomePath& home);

// The verdict on one part: the rules in their fixed order, the first that applies decides; then
// its output redirections, which can only raise that verdict.
Classification classify(const Part& part);

// The circuit breakers on named commands, or none when none applies.
std::optional<Classification> classifyCircuitBreakers(const Part& part);

// The breakers on commands named in the tables of elevation, power, services and system
// configuration, or none.
std::optional<Classification> classifyNamedCommands(const Part& part);

// The breakers on changes to the machine's own setup (scheduled jobs, the firewall, swap areas)
// and on sending local files to another host, or none.
std::optional<Classification> classifySystemSetup(const Part& part);

// The rm rules: always a verdict.
Classification classifyRM(const Part& part);

// find deleting or changing files outside the workspace, or none.
std::optional<Classification> classifyFindOutside(const Part& part);

// The find rule among the allow sets, or none for a command other than find.
std::optional<Classification> classifyFind(const Part& part);

// Remembered allow rules, git, find and the read-only sets: always a verdict.
Classification classifyAllowSets(const Part& part);

// A change to the workspace's own records in .velta (a write, a move, a deletion there, or a
// recursive deletion of a folder holding it): asked as destructive; none otherwise.
std::optional<Classification> classifyOwnRecords(const Part& part, const Classification& verdict);

// The part's output redirections: a verdict when a target decides one, and whether every
// target lies inside the workspace.
struct RedirectionVerdict {
  std::optional<Classification> verdict;
  bool allInside = false;  // there is at least one target, and all are inside
};
RedirectionVerdict classifyRedirections(const Part& part);

// A pipeline that pipes a download into an interpreter, or none.
std::optional<RiskAssessment> classifyDownloadPipe(const Pipeline& pipeline);

// What the credential checks of one analysis keep from one command to the next.
struct CredentialMemo {
  std::string folder;         // the folder the last command ran in
  bool farFromPlaces = false;  // whether no place is at, inside or above it
  std::string path;           // room for a word's path, reused
};

// The credential place the words (before wrappers are peeled: assignments and loop lists
// count) or the redirection targets of one command name, when it runs in `folder`: asked as
// destructive. A word holding a glob or a value known only at run time counts when it may
// expand to such a place.
std::optional<RiskAssessment> classifyCredentialWords(const std::vector<std::string>& words,
                                                      const std::vector<Redirection>& redirections,
                                                      const CredentialPlaces::Places& places,
                                                      std::string_view workspace, std::string_view folder,
                                                      WorkspaceLinks& links, CredentialMemo& memo);

// The words naming paths that a program whose writes no table knows may write: its operands,
// option values (--out=F, -oF) and the values of KEY=VALUE words. Empty for a program the
// tables model (read-only, written-path tables, rm, shell builtins that write nothing).
std::vector<std::string> namedPathWords(const Part& part, const Classification& verdict);

// Every word naming a path the part writes: output redirections, the written-path tables, and
// namedPathWords().
std::vector<std::string> writtenWords(const Part& part, const Classification& verdict);

// The paths a program the tables do not model names, outside the workspace and writable by this
// user: asked as destructive; none otherwise.
std::optional<Classification> classifyNamedPaths(const Part& part, const Classification& verdict);

// Writes that reach further than the place written: the repository's control files (a later git
// command runs what they name) and a file with other hard links. Asked as destructive; none
// otherwise.
std::optional<Classification> classifyFarWrites(const Part& part, const Classification& verdict);

// A write to a place inside the workspace (where its links lead) that reaches further: the
// agent's own records, the repository's control files, a file with other hard links. Asked as
// destructive; none for an ordinary place. For writes no table lists (a variable naming a file).
std::optional<Classification> classifyWriteInside(const Part& part, std::string_view located);

// A command that follows symbolic links while it walks its folders (find -L, chmod -R -L, cp -L,
// …) and meets one below its start points leading outside the workspace or into .velta.
std::optional<Classification> classifyFollowedLinks(const Part& part);

// Where find starts (its operands before the expression; "." when there are none).
std::vector<std::string> findStartPoints(std::span<const std::string> args);

}  // namespace velta::ShellCommandAnalyzer::detail
