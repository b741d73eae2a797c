// One simple command read as bash reads its words: quotes and backslashes removed, $(…), `…`,
// ${…}, <(…) and >(…) kept whole inside their word, and redirections taken out of the words with
// their targets. Pure functions, total and linear in their input; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velta::ShellCommandAnalyzer {

// What separates a shell's words, a line's end included.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Redirection {
  enum class Kind {
    output,        // ">", ">>", ">|", "<>", or ">&" with a file name: the target is written
    input,         // "<": the target is read
    hereString,    // "<<<": the target is the text fed to the command
    hereDocument,  // "<<", "<<-": the target is the delimiter word
  };
  Kind kind = Kind::output;
  std::string target;  // never empty
  friend bool operator==(const Redirection&, const Redirection&) = default;
};

struct SimpleCommand {
  std::vector<std::string> words;
  std::vector<Redirection> redirections;  // in text order; descriptor duplications left out
  friend bool operator==(const SimpleCommand&, const SimpleCommand&) = default;
};

// A digit-only word right before a redirection operator is its descriptor («2>err») and is no
// word. Unclosed quotes and substitutions run to the end of the segment.
SimpleCommand scanSimpleCommand(std::string_view segment);

}  // namespace velta::ShellCommandAnalyzer
