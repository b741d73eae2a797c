// The text layer under the shell-command risk analysis: cuts a command line into pipelines and
// simple commands, a simple command into words, peels assignments and wrapper commands, finds
// command substitutions and output redirections, and recognises fork bombs.
//
// It is not a shell grammar: it knows single and double quotes, backslash escapes and line
// continuations, the control operators ; & && | || |& and line feeds, $(…), backtick and <(…)
// >(…) substitutions (operators inside them do not split the line) and redirections; everything
// else is plain text. Every function is pure, total (never throws on any input, invalid UTF-8
// included) and linear in its input; safe from any thread.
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
// quote or substitution runs to the end of the line. A backslash before a line feed joins the
// lines, as bash does; the lines of a here-document are no commands and are left out.
std::vector<Pipeline> splitIntoPipelines(std::string_view command);

// How a pipeline is joined to the next one.
enum class Joiner {
  sequence,    // ";", a line feed, or the end of the line
  background,  // "&": the pipeline runs in a subshell of its own
  andThen,     // "&&": the next runs only when this one succeeded
  orElse,      // "||": the next runs only when this one failed
};

// The lines a «<<WORD» redirection feeds its command, up to the line that is WORD. They are
// data, not commands; an unquoted WORD lets substitutions in them run.
struct HereDocument {
  size_t pipeline = 0;  // where the redirection is: pipelines[pipeline].segments[segment]
  size_t segment = 0;
  std::string body;     // the lines, each ended by a line feed
  bool expands = true;  // the delimiter was unquoted
};

// The pipelines of a command line with the operator after each (joiners[i] follows pipelines[i])
// and the here-documents taken out of it.
struct Sequence {
  std::vector<Pipeline> pipelines;
  std::vector<Joiner> joiners;
  std::vector<HereDocument> hereDocuments;
};
Sequence splitIntoSequence(std::string_view command);

// The words of one segment, quotes removed («grep 'a b' "c"d ''» gives grep, a b, cd and an
// empty word). Backslashes stay in the word.
std::vector<std::string> tokenize(std::string_view segment);

// The words from the first real command word on: leading variable assignments, shell keywords
// and grouping, and the wrapper commands that only run another command (env, nohup, timeout, …)
// with their options and option values are dropped. peelCommand() (shell_wrappers.h) says
// what was dropped.
std::vector<std::string> stripWrappers(std::vector<std::string> words);

// The bodies of the outermost $(…), `…`, <(…) and >(…) substitutions, in text order, trimmed of
// spaces and tabs; quotes are not considered.
std::vector<std::string> extractCommandSubstitutions(std::string_view segment);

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

// The same substitutions with their kinds.
std::vector<Substitution> findSubstitutions(std::string_view segment);

// The target of the first output redirection (">", ">>", ">|", "<>", ">&" with a file name), as
// scanSimpleCommand() reads it; descriptor duplications («2>&1», «>&-») are skipped. None when
// there is no such target.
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
