/*
 * Answers whether a git setting, given as a key and perhaps a value, is one that runs nothing,
 * from a constant table with one row per group of settings. settingRunsNothing takes the key to
 * inertGitSettingRow, which cuts it into section, subsection and name and finds the row; the row's
 * kind of value then goes through holds, which tests the text. A key without a row, or a value its
 * row does not take, gets a no, so a setting missing from the table counts as one that may run
 * something. The functions share no changing state and need no order of calls.
 */
#include "safety/programs/git_settings.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velta {

namespace {

using Sub = InertGitSettings::Subsection;
using Values = InertGitSettings::Values;

// Read from git's own list of settings (git help --config, git-config(1)). A row names only
// settings that neither run a program, nor name a file git reads, nor sign (gpg runs), nor take a
// format whose %G? runs gpg; each says what of its section stays out.
constexpr std::array kRows{
    InertGitSettings{"user", " name email ", Sub::none, Values::any,
                     "who commits: names and addresses (not user.signingKey's signing, which runs gpg)"},
    InertGitSettings{"author", " name email ", Sub::none, Values::any, "who authored: a name and an address"},
    InertGitSettings{"committer", " name email ", Sub::none, Values::any, "who committed: a name and an address"},
    InertGitSettings{"core",
                     " repositoryformatversion filemode bare logallrefupdates ignorecase precomposeunicode symlinks "
                     "autocrlf eol safecrlf ",
                     Sub::none, Values::any, "how git stores the repository's files, as git init and clone write them"},
    InertGitSettings{"core", " worktree ", Sub::none, Values::any,
                     "where the work tree lies (git submodule writes it); kept only inside the workspace, since the "
                     "user's next checkout writes there"},
    InertGitSettings{"core", " quotepath abbrev commentchar whitespace ", Sub::none, Values::any,
                     "how paths, object names and comments are printed, and which white space is flagged (not "
                     "core.pager, core.editor, core.fsmonitor, core.sshCommand: they run programs)"},
    InertGitSettings{"init", " defaultbranch ", Sub::none, Values::any,
                     "the first branch's name (not init.templateDir: its hooks run)"},
    InertGitSettings{"remote", " url pushurl ", Sub::named, Values::plainUrl,
                     "a remote over git's own transports; a helper («ext::») or an unknown scheme runs a program"},
    InertGitSettings{"remote", " fetch push tagopt prune prunetags mirror skipdefaultupdate skipfetchall ",
                     Sub::named, Values::any,
                     "what is fetched from and pushed to a remote (not uploadpack, receivepack, vcs: they run programs)"},
    InertGitSettings{"branch", " rebase ", Sub::named, Values::rebaseMode,
                     "whether a branch's pull rebases; a value other than git's own words is not read here"},
    InertGitSettings{"branch", " remote pushremote merge description ", Sub::named, Values::any,
                     "which remote and branch a branch follows, and its description"},
    InertGitSettings{"branch", " autosetupmerge autosetuprebase sort ", Sub::none, Values::any,
                     "how new branches follow others and how branches are listed"},
    InertGitSettings{"submodule", " url ", Sub::named, Values::plainUrl, "a submodule's remote over git's own transports"},
    InertGitSettings{"submodule", " update ", Sub::named, Values::submoduleUpdate,
                     "how git submodule update brings a submodule in; «!command» runs the command, so not that"},
    InertGitSettings{"submodule", " active branch fetchrecursesubmodules ignore ", Sub::named, Values::any,
                     "which submodules are used and which branch they follow"},
    InertGitSettings{"submodule", " active ", Sub::none, Values::any,
                     "which submodules are used, as paths (git clone --recurse-submodules writes it)"},
    InertGitSettings{"push", " default autosetupremote followtags ", Sub::none, Values::any,
                     "what git push sends by default (not push.gpgSign: signing runs gpg)"},
    InertGitSettings{"pull", " rebase ", Sub::none, Values::rebaseMode, "whether git pull rebases"},
    InertGitSettings{"pull", " ff ", Sub::none, Values::any, "whether git pull may fast-forward"},
    InertGitSettings{"fetch", " prune prunetags ", Sub::none, Values::any,
                     "whether a fetch drops branches gone from the remote"},
    InertGitSettings{"color", "*", Sub::any, Values::any, "colours of git's own output: colour names and switches"},
    InertGitSettings{"column", "*", Sub::none, Values::any, "whether listings are laid out in columns"},
    InertGitSettings{"advice", "*", Sub::none, Values::any, "whether git prints its hints"},
    InertGitSettings{"i18n", " commitencoding logoutputencoding ", Sub::none, Values::any,
                     "the text encodings of commit messages"},
    InertGitSettings{"commit", " cleanup status verbose ", Sub::none, Values::any,
                     "what the commit message's editor text holds (not commit.gpgSign: signing runs gpg; not "
                     "commit.template: it reads a file)"},
    InertGitSettings{"status",
                     " aheadbehind branch displaycommentprefix relativepaths renamelimit renames short showstash "
                     "showuntrackedfiles ",
                     Sub::none, Values::any, "what git status prints (not status.submoduleSummary: it runs git in submodules)"},
    InertGitSettings{"diff",
                     " algorithm colormoved colormovedws context dirstat ignoresubmodules indentheuristic "
                     "interhunkcontext mnemonicprefix noprefix relative renamelimit renames statgraphwidth "
                     "suppressblankempty wordregex wserrorhighlight ",
                     Sub::none, Values::any,
                     "how git diff compares and prints (not diff.external, diff.tool or a driver's textconv and "
                     "command: they run programs; not diff.submodule: it runs git in submodules)"},
    InertGitSettings{"log",
                     " abbrevcommit date decorate diffmerges excludedecoration follow graphcolors "
                     "initialdecorationset mailmap showroot ",
                     Sub::none, Values::any, "what git log prints (not log.showSignature: it runs gpg)"},
    InertGitSettings{"merge", " autostash branchdesc conflictstyle ff log stat ", Sub::none, Values::any,
                     "how git merge writes its result (not merge.verifySignatures: it runs gpg; not a merge tool or "
                     "driver: they run programs)"},
    InertGitSettings{"rebase", " abbreviatecommands autosquash autostash missingcommitscheck stat updaterefs ",
                     Sub::none, Values::any,
                     "how git rebase orders its work (not rebase.instructionFormat: a format whose %G? runs gpg)"},
    InertGitSettings{"grep", " column extendedregexp fullname linenumber patterntype threads ", Sub::none, Values::any,
                     "how git grep matches and prints"},
    InertGitSettings{"blame", " blankboundary coloring date markignoredlines markunblamablelines showemail showroot ",
                     Sub::none, Values::any, "what git blame prints (not blame.ignoreRevsFile: it reads a file)"},
    InertGitSettings{"tag", " sort ", Sub::none, Values::any,
                     "how tags are listed (not tag.gpgSign or tag.forceSignAnnotated: signing runs gpg)"},
    InertGitSettings{"rerere", " enabled autoupdate ", Sub::none, Values::any,
                     "whether conflict resolutions are recorded in the git folder and reused"},
    InertGitSettings{"apply", " ignorewhitespace whitespace ", Sub::none, Values::any,
                     "how a patch's white space is treated"},
    InertGitSettings{"interactive", " singlekey ", Sub::none, Values::any,
                     "whether prompts take one key (not interactive.diffFilter: it runs a program)"},
};

// Git compares section and setting names without case, and the table is in lower case, so text is
// folded here before it is compared with a row.
std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 can
  // be negative, hence the cast.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A remote git reaches with its own transports: no "<helper>::" (ext:: and fd:: run what they
// name), no unknown scheme (git-remote-<scheme> would run), no leading dash (an option to ssh).
bool plainUrl(const std::string& value) {
  if (value.empty() || value.front() == '-' || value.find("::") != std::string::npos) return false;
  const size_t scheme = value.find("://");
  if (scheme == std::string::npos) return true;  // a path or user@host:path over ssh
  static constexpr std::array<std::string_view, 9> known{"http", "https", "ssh",     "git",    "file",
                                                         "ftp",  "ftps",  "git+ssh", "ssh+git"};
  const std::string name = lower(value.substr(0, scheme));
  return std::find(known.begin(), known.end(), name) != known.end();
}

// Case is ignored in `value` only; the words in `allowed` must be written in lower case or they
// can't match. An empty value matches none of the words passed here.
bool oneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  const std::string v = lower(value);
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// Tests a value against the kind its row asks for. There is no default case, so a compiler that
// warns about unhandled enumerators can point here when a new kind is added.
bool holds(Values values, const std::string& value) {
  switch (values) {
    case Values::any:
      return true;
    case Values::plainUrl:
      return plainUrl(value);
    case Values::rebaseMode:
      return oneOf(value, {"true", "false", "merges", "yes", "no", "on", "off", "1", "0"});
    case Values::submoduleUpdate:
      return oneOf(value, {"checkout", "rebase", "merge", "none"});
  }
  // Reached only if `values` holds none of the named kinds; the answer is then no, as for a value
  // that fails its test.
  return false;
}

}  // namespace

// The span looks at a constant array that lives as long as the program, so callers may keep it and
// the rows' addresses.
std::span<const InertGitSettings> inertGitSettings() { return kRows; }

// Cuts the key at its first and last dot, since a subsection may hold dots itself:
// «branch.fix.1.merge» gives section «branch», name «merge», and «fix.1» between them. Returns
// null for a key without a row; otherwise the pointer leads into the constant table and stays
// valid.
const InertGitSettings* inertGitSettingRow(std::string_view key) {
  const size_t first = key.find('.'), last = key.rfind('.');
  // The test for no dot must come first, because npos + 1 wraps to 0 and would slip past the
  // second test. That one turns away a key ending in a dot, which has no name.
  if (first == std::string_view::npos || last + 1 >= key.size()) return nullptr;
  const std::string section = lower(key.substr(0, first));
  const std::string name = lower(key.substr(last + 1));
  // With one dot both searches find the same place, as in «user.name»; two different places mean
  // there is a subsection.
  const bool sub = first != last;
  for (const InertGitSettings& row : kRows) {
    if (row.section != section) continue;
    // Moves on instead of giving up, because a section can have several rows: «submodule.active»
    // fits the row without a subsection, «submodule.lib.active» the named one. Rows marked `any`
    // skip both tests, so «color.ui» and «color.diff.meta» both reach theirs.
    if ((row.subsection == Sub::none && sub) || (row.subsection == Sub::named && !sub)) continue;
    // The spaces around the name make it match a listed name from end to end: «rename» is not
    // found inside «renames».
    if (row.names == "*" || row.names.find(" " + name + " ") != std::string_view::npos) return &row;
  }
  return nullptr;
}

// For «submodule.lib.update» the value «merge» gives yes and «!make» gives no, while no value at
// all gives yes, since a removal needs just the row. The workspace limit told in the `why` of
// core.worktree is not part of this answer: its row takes any value.
bool settingRunsNothing(const std::string& key, const std::optional<std::string>& value) {
  const InertGitSettings* row = inertGitSettingRow(key);
  return row != nullptr && (!value || holds(row->values, *value));
}

}  // namespace velta
