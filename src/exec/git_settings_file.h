// git's settings files read and written in-process, by git's own rules of the format: sections
// and subsections, quoting, escapes, continued lines, comments. The check after a command judges
// with this and never runs git: a git found on a PATH the command could write would be the
// command's.
//
// Thread rule: pure functions, any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velta::gitsettings {

struct Entry {
  // As `git config --list` spells it: the section and the name in lower case, the subsection as
  // written ("remote.Origin.url"); a key before any section has no dot.
  std::string key;
  // Nothing for a key given alone, which git reads as true.
  std::optional<std::string> value;
  // The bytes the entry stands on: from its name to the end of its last line.
  size_t begin = 0, end = 0;
};

// Every entry of `text` in file order; nothing where git would refuse the file.
std::optional<std::vector<Entry>> parse(std::string_view text);

// `text` with every entry of `keys` removed, then each of them given the values `values` holds
// for it (in order; none: removed), appended in sections of their own. Nothing when a key or
// value cannot be written so that git reads it back the same.
std::optional<std::string> withValues(std::string_view text, const std::set<std::string>& keys,
                                      const std::map<std::string, std::vector<std::optional<std::string>>>& values);

// The files a settings file at `file` pulls in (include.path and includeIf.*.path, whatever the
// condition) as git resolves them: "~/" from `home`, a relative one from the file's folder.
// Paths lexically normal; a value git would refuse is left out.
std::vector<std::string> includedFiles(const std::vector<Entry>& entries, const std::string& file,
                                       const std::string& home);

}  // namespace velta::gitsettings
