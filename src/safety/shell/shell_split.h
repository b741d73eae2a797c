// Cutting a command line into pipelines and simple commands, with the operators between them
// and the here-documents taken out.
//
// It is not a shell grammar: it knows single and double quotes, backslash escapes and line
// continuations, the control operators ; & && | || |& and line feeds, $(…), backtick and <(…)
// >(…) substitutions (operators inside them do not split the line), here-documents, comments
// and redirections; everything else is plain text. Pure functions, total (never throw on any
// input, invalid UTF-8 included) and linear in their input; safe from any thread.
//
// The scanner walks the text as bash does, one Unicode scalar at a time, not by grapheme
// cluster: every U+000A is a line feed and every ASCII quote or operator counts whatever follows
// it (a CR LF pair or a quote followed by a combining mark must not hide a second command).
#pragma once

#include <cstddef>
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
// and the here-documents taken out of it. Quotes and backslashes stay in the segment text; an
// unclosed quote or substitution runs to the end of the line. A backslash before a line feed
// joins the lines, as bash does.
struct Sequence {
  std::vector<Pipeline> pipelines;
  std::vector<Joiner> joiners;
  std::vector<HereDocument> hereDocuments;
};
Sequence splitIntoSequence(std::string_view command);

// The pipelines of splitIntoSequence() alone.
std::vector<Pipeline> splitIntoPipelines(std::string_view command);

}  // namespace velta::ShellCommandAnalyzer
