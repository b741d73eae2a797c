// How a command takes its options (its row in program_rows.h says which), and the one reader of a
// command's arguments: which word is an option, which is an option's value, which is an operand.
// Every part of the gate that reads options reads them here, with the command's one row, so no
// two parts can take the same word differently. Pure functions over constant tables; safe from
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::ShellCommandAnalyzer {

struct OptionSpec {
  // Short options whose value is the rest of their word («-n10») or else the next word («-n 10»).
  std::string_view lettersWithValue;
  // Short options whose value, if any, is the rest of their word («xargs -i{}», «sed -i.bak»).
  std::string_view lettersAttachedOnly;
  // Short options whose value is always the next word, also inside a cluster: «bash -co
  // pipefail script» gives -o the word pipefail and leaves -c its script.
  std::string_view lettersTakingNextWord;
  // Short options whose value is the digits right after them, if any; the word's later letters
  // are options again: «perl -le CODE» is -l and -e, «perl -l0e CODE» gives -l the 0.
  std::string_view lettersTakingDigits;
  // Long options whose value is the next word when none follows "=" («--user root»), " a b ".
  std::string_view longWithValue;
  // Long options that take no value, or one only after "=" («--color=auto»), " a b ". Listed so
  // that an abbreviation is read as the option it stands for.
  std::string_view longWithoutValue;
  // A long option may be given by any unique prefix of its name («--out=F» is «--output=F»), as
  // getopt_long and git's parser take it. Only for rows that list all long options of their
  // command: a prefix of an unlisted one would be read as a listed one.
  bool longPrefixes = false;
  // «-name» is a long option too when it names one (by a unique prefix where prefixes count),
  // and short options only otherwise, as getopt_long_only reads them (gdb).
  bool longWithOneDash = false;
  // Operands a wrapper reads before the command it runs: timeout's duration, taskset's mask.
  size_t operandsBeforeCommand = 0;
  // «+o» is an option as «-o» is (the shells).
  bool plusOptions = false;
  // «-abc» is three options; when false, only its first letter counts (find, git).
  bool clusters = true;
  // A first word without a dash is a cluster whose value letters take the following words in
  // turn: tar's old style, «tar czf out.tgz src».
  bool oldStyleFirstWord = false;
};

// The options of a command by its name (commandName()), from its row (program_rows.h); a command
// no row lists takes no option values.
const OptionSpec& optionSpec(std::string_view name);

// The options after git's subcommand the gate reads (optionSpec("git") has those before it):
// log, diff, show and format-patch write the file named by --output.
const OptionSpec& gitSubcommandOptionSpec();

// The index of git's subcommand in its arguments: the first operand after git's own options;
// args.size() when there is none.
size_t gitSubcommandIndex(std::span<const std::string> args);

// One argument as the command reads it.
struct Argument {
  enum class Kind {
    operand,       // a word that is no option: a lone "-", and every word after "--"
    option,        // one short option letter, or one long option
    endOfOptions,  // "--"
  };
  Kind kind = Kind::operand;
  size_t at = 0;          // the index of the word it is read from
  std::string_view word;  // that whole word
  char letter = 0;             // a short option's letter
  // A long option's name, without "--" and "=value": the whole name when the word gives a
  // unique prefix of it, else as written.
  std::string_view longName;
  std::optional<std::string_view> value;
  // The word is a prefix of several long options: the command refuses it.
  bool ambiguous = false;

  bool isOption() const { return kind == Kind::option; }
};

// Reads a command's arguments in order, one option at a time («-abc» gives a, b and c, «-sE x»
// gives s and E with its value x), a value attached or in the next word, long options by their
// unique prefixes where the command takes them, options and operands mixed as GNU programs take
// them, and every word after "--" an operand; a caller whose command stops at its first operand
// stops there. Every rule that reads options reads them here, so no two rules can take the same
// word differently. The words must outlive the reader and must not change while it reads.
class OptionReader {
 public:
  OptionReader(const OptionSpec& spec, std::span<const std::string> words, size_t from = 0);

  // The next argument; none past the last word.
  std::optional<Argument> next();

  // The index of the first word not read yet, a value taken included.
  size_t position() const { return at_; }

 private:
  Argument letterOfCluster();

  const OptionSpec* spec_;
  std::span<const std::string> words_;
  size_t at_;                // the next word to read; values are taken from here too
  bool ended_ = false;       // "--" was read: every later word is an operand
  bool inCluster_ = false;   // letters of words_[cluster_] are left to read
  bool oldStyle_ = false;    // that word is tar's old-style first word
  size_t cluster_ = 0;
  size_t letter_ = 0;        // the index of the next letter in words_[cluster_]
};

// A command's arguments read whole: its options in order and its operands in order.
struct ReadArguments {
  std::vector<Argument> options;
  std::vector<std::string_view> operands;

  // Whether a short option with one of `letters` or a long option named in `longNames` (" a b ")
  // was given.
  bool has(std::string_view letters, std::string_view longNames) const;
};
ReadArguments readArguments(const OptionSpec& spec, std::span<const std::string> words);

}  // namespace velta::ShellCommandAnalyzer
