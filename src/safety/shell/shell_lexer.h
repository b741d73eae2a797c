// Two small readings of shell words under the shell-command analysis: the substitutions a word
// holds, and the name a command word gives. Pure functions, total (never throw on any input,
// invalid UTF-8 included) and linear in their input; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta::ShellCommandAnalyzer {

struct Substitution {
  enum class Kind {
    command,        // $(…) or `…`
    arithmetic,     // $((…)): only the substitutions inside it run
    processInput,   // <(…): the command's output is read as a file
    processOutput,  // >(…): the command reads what is written to it
  };
  std::string body;  // for arithmetic, the expression without its parentheses
  Kind kind = Kind::command;
  friend bool operator==(const Substitution&, const Substitution&) = default;
};

// The outermost $(…), `…`, <(…) and >(…) substitutions of a segment, in text order, with their
// bodies trimmed of spaces and tabs; blank bodies are left out. Quotes are not considered: a
// substitution inside single quotes is found too.
std::vector<Substitution> findSubstitutions(std::string_view segment);

// The name a rule compares for a command word: backslashes removed (bash drops them), then the
// last path component, so «\rm» and «/bin/rm» both name "rm".
std::string commandName(std::string_view word);

// Whether the word names its program by a path («./ls», «/bin/ls»), so that the name alone says
// nothing about which program runs.
bool namesCommandByPath(std::string_view word);

// Words put back together as the command line a program is handed, one space between them.
std::string joinedWords(std::span<const std::string> words);

}  // namespace velta::ShellCommandAnalyzer
