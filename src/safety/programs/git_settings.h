// The git settings that run nothing: a command may leave them in a repository's settings file,
// while every other change it makes there waits for a person's yes at the destructive level. One
// row per group, each with why it runs nothing; a key no row lists is not inert. Constant tables;
// safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velta {

struct InertGitSettings {
  // Which keys' subsection the row takes.
  enum class Subsection { none, named, any };
  // What a value must be for the row to hold; a removal holds whatever the row takes.
  enum class Values {
    any,
    plainUrl,         // a remote over git's own transports (no «<helper>::», no unknown scheme)
    rebaseMode,       // true, false, merges and git's spellings of yes and no
    submoduleUpdate,  // checkout, rebase, merge, none («!command» runs it)
  };

  std::string_view section;  // lower case
  std::string_view names;    // " name other " in lower case; "*" for every name of the section
  Subsection subsection;
  Values values;
  std::string_view why;  // what the settings do, and what of the section is not here
};

std::span<const InertGitSettings> inertGitSettings();

// The row that lists `key` (as `git config --list` spells it: section and name in any case, the
// subsection as written), or none.
const InertGitSettings* inertGitSettingRow(std::string_view key);

// Whether git runs nothing by `key` set to `value`; with no value, whether a row lists the key at
// all (its removal is then kept).
bool settingRunsNothing(const std::string& key, const std::optional<std::string>& value);

}  // namespace velta
