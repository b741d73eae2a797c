// The text layer under the shell-command risk analysis: cuts a command line into pipelines and
// simple commands, a simple command into words, peels assignments and wrapper commands, finds
// command substitutions and output redirections, and recognises fork bombs.
//
// It is not a shell grammar: it knows single and double quotes, backslash escapes, the control
// operators ; & && | || |& and line feeds, $(…) and backtick substitutions and output
// redirections; everything else is plain text. Every function is pure, total (never throws on
// any input, invalid UTF-8 included) and linear in its input; safe from any thread.
//
// The scanners walk the text as bash does, one Unicode scalar at a time, not by grapheme
// cluster: every U+000A is a line feed and every ASCII quote or operator counts whatever follows
// it (a CR LF pair or a quote followed by a combining mark must not hide a second command).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::ShellCommandAnalyzer {

// The simple commands of one pipeline in command order: each trimmed of white space and line
// breaks and never empty; a pipeline always has at least one.
struct Pipeline {
  std::vector<std::string> segments;
  friend bool operator==(const Pipeline&, const Pipeline&) = default;
};

// Whether the text defines a self-replicating function («:(){ :|:& };:», «f(){ f|f& }»).
bool isForkBomb(std::string_view text);

// The pipelines of a command line. Quotes and backslashes stay in the segment text; an unclosed
// quote runs to the end of the line.
std::vector<Pipeline> splitIntoPipelines(std::string_view command);

// The words of one segment, quotes removed («grep 'a b' "c"d ''» gives grep, a b, cd and an
// empty word). Backslashes stay in the word.
std::vector<std::string> tokenize(std::string_view segment);

// The words from the first real command word on: leading variable assignments and the wrapper
// commands that only run another command (env, nohup, time, …) with their options are dropped.
std::vector<std::string> stripWrappers(std::vector<std::string> words);

// The bodies of the outermost $(…) and `…` substitutions, in text order, trimmed of spaces and
// tabs; quotes are not considered.
std::vector<std::string> extractCommandSubstitutions(std::string_view segment);

// The target of the first unquoted output redirection (">", ">>"), quotes trimmed from its ends;
// descriptor duplications («2>&1») are skipped. None when there is no such target.
std::optional<std::string> redirectionTarget(std::string_view segment);

}  // namespace velta::ShellCommandAnalyzer

namespace velta::ShellCommandAnalyzer {

// The name a rule compares for a command word: backslashes removed (bash drops them), then the
// last path component, so «\rm» and «/bin/rm» both name "rm".
std::string commandName(std::string_view word);

// Whether the word names its program by a path («./ls», «/bin/ls»), so that the name alone says
// nothing about which program runs.
bool namesCommandByPath(std::string_view word);

}  // namespace velta::ShellCommandAnalyzer
