/*
 * Works out from a command's words which files it writes. writtenPathWords is the centre: dd, awk,
 * find and git have branches of their own that return early, and other names are looked up in the
 * program table, whose row says which operands and option values are written. sed and awk need
 * their scripts read as well, which readSedScripts and awkOutputFiles do without running them.
 * Here args leaves out the program's name, unlike the word lists inlineCode takes, so the awk
 * branch puts it back.
 */
#include "safety/programs/shell_written_paths.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/programs/shell_code.h"
#include "safety/programs/program_rows.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// The row of a program whose written places the gate knows, or none.
const ProgramRow* writingRow(std::string_view name) {
  const ProgramRow* row = programRow(name);
  // A row with neither written operands nor writing options counts as unknown, which
  // writesKnownPaths relies on.
  return row != nullptr && (row->operands != Written::none || !row->writes.empty()) ? row : nullptr;
}

// The values of the options the row lists as written.
std::vector<std::string> writtenValues(const ProgramRow& row, const ReadArguments& read) {
  std::vector<std::string> out;
  for (const Argument& option : read.options) {
    if (option.value && listsOption(row.writes, option)) out.emplace_back(*option.value);
  }
  return out;
}

// sed writes its files in place with -i or --in-place; the script is the first operand unless
// -e or -f gave it.
void sedInPlace(const ReadArguments& read, std::vector<std::string>& out) {
  if (!read.has("i", " in-place ")) return;
  // Skips the script when it is an operand: «sed -i s/a/b/ f» gives f, and so does «sed -i -e
  // s/a/b/ f», where operand 0 is already a file.
  const size_t from = read.has("ef", " expression file ") ? 0 : 1;
  for (size_t k = from; k < read.operands.size(); ++k) out.emplace_back(read.operands[k]);
}

// tar writes its archive (-f) only when it creates, appends to or updates one, and with
// «--remove-files» deletes what it has archived.
void tarWrites(const ReadArguments& read, std::vector<std::string>& out) {
  if (read.has("cruA", " create append update concatenate ")) {
    for (const auto& option : read.options) {
      if (option.value && (option.letter == 'f' || option.longName == "file")) out.emplace_back(*option.value);
    }
  }
  if (read.has("", " remove-files ")) out.insert(out.end(), read.operands.begin(), read.operands.end());
}

// One line of a sed script: its commands after their addresses, «;» between them except after
// the commands that take the rest of the line («w file», «e command»).
void sedLine(std::string_view line, SedScript& out) {
  while (!line.empty()) {
    // Steps over separators, braces and numeric addresses to the command letter: «1,5!w out» lands
    // on w and gives the file "out".
    size_t at = line.find_first_not_of(" \t;{}!0123456789$,+~");
    if (at == std::string_view::npos) return;
    line.remove_prefix(at);
    if (line.front() == '/' || line.front() == '\\') {  // a regular-expression address
      // «\%re%» picks its own delimiter, so the search starts after it, at 2. For «/a/,/b/w f»
      // this block runs twice before w is reached.
      char delimiter = line.front() == '\\' && line.size() > 1 ? line[1] : '/';
      size_t end = line.find(delimiter, line.front() == '\\' ? 2 : 1);
      if (end == std::string_view::npos) return;
      line.remove_prefix(end + 1);
      continue;
    }
    const char command = line.front();
    std::string_view rest = line.substr(1);
    // Captures rest by reference, so the s command below can point rest at its flags and call this
    // again.
    auto restOfLine = [&] { return std::string(rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")))); };
    if (command == 'w' || command == 'W') {
      if (auto file = restOfLine(); !file.empty()) out.files.push_back(std::move(file));
      return;
    }
    if (command == 'e') {
      // Without a command, e runs the line read, known only at run time.
      auto text = restOfLine();
      out.commands.push_back(text.empty() ? "$0" : std::move(text));
      return;
    }
    // Handled before the search for ";" below, because a pattern or replacement may contain one.
    if (command == 's' && rest.size() > 1) {
      // «s/re/replacement/flags»: w takes the rest of the line as its file, e runs the result.
      char delimiter = rest.front();
      size_t second = rest.find(delimiter, 1);
      size_t third = second == std::string_view::npos ? second : rest.find(delimiter, second + 1);
      if (third == std::string_view::npos) return;
      std::string_view replacement = rest.substr(second + 1, third - second - 1);
      std::string_view flags = rest.substr(third + 1);
      size_t end = flags.find_first_of(";}w");
      // For «s/a/rm x/e;p» the flags are "e;p", cut at the semicolon to "e", so the replacement
      // "rm x" is a command. Cutting at w as well keeps an "e" in a file name from counting as a
      // flag.
      if (flags.substr(0, end).find('e') != std::string_view::npos) out.commands.emplace_back(replacement);
      if (end != std::string_view::npos && flags[end] == 'w') {
        rest = flags.substr(end + 1);
        if (auto file = restOfLine(); !file.empty()) out.files.push_back(std::move(file));
        return;
      }
      // The ";" or "}" stays at the front and is skipped as a separator on the next turn.
      line = end == std::string_view::npos ? std::string_view() : flags.substr(end);
      continue;
    }
    size_t next = line.find(';');
    if (next == std::string_view::npos) return;
    line.remove_prefix(next + 1);
  }
}

}  // namespace

SedScript readSedScripts(std::span<const std::string> args) {
  SedScript out;
  std::vector<std::string> scripts;
  bool given = false;  // -e, --expression or -f named the script
  OptionReader reader(optionSpec("sed"), args);
  std::optional<std::string> firstOperand;
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::operand && !firstOperand) firstOperand = std::string(argument->word);
    if (!argument->isOption()) continue;
    if (argument->letter == 'e' || argument->longName == "expression") {
      given = true;
      if (argument->value) scripts.emplace_back(*argument->value);
    }
    if (argument->letter == 'f' || argument->longName == "file") given = true;
  }
  // Decided only after the whole reading, since -e may follow the operand, as in «sed f -e p».
  // With -f the operand is an input file and the script file is not opened.
  if (!given && firstOperand) scripts.push_back(*firstOperand);
  for (const auto& script : scripts) {
    size_t start = 0;
    // Scripts are split at newlines because w and e take the rest of their line, and no more.
    while (start <= script.size()) {
      size_t end = script.find('\n', start);
      sedLine(std::string_view(script).substr(start, end == std::string::npos ? std::string::npos : end - start), out);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

std::vector<std::string> awkOutputFiles(std::string_view code) {
  std::vector<std::string> out;
  for (size_t at = code.find('>'); at != std::string_view::npos; at = code.find('>', at + 1)) {
    // Skipping ">" here too lets ">>" match like ">". When no quote follows, as in «a > b»,
    // nothing is added.
    size_t quote = code.find_first_not_of("> \t", at);
    if (quote == std::string_view::npos || code[quote] != '"') continue;
    size_t end = code.find('"', quote + 1);
    if (end == std::string_view::npos) break;
    out.emplace_back(code.substr(quote + 1, end - quote - 1));
    at = end;
  }
  return out;
}

bool chmodModeAsOption(std::span<const std::string> args) {
  // The letters are those of a symbolic mode: «-rx» matches, while «-R» does not, as R is not
  // among them. A lone "-" is too short.
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.size() > 1 && a[0] == '-' && a.find_first_not_of("rwxXst", 1) == std::string::npos;
  });
}

bool writesKnownPaths(std::string_view name) {
  // writtenPathWords reads these three by name and not through writingRow, so they are listed here
  // by name too.
  return writingRow(name) != nullptr || name == "dd" || name == "find" || name == "git";
}

bool isRemoteOperand(std::string_view word) {
  // «host:a/b» is remote, but «./a:b» is local because a slash comes before the colon.
  size_t colon = word.find(':');
  return colon != std::string_view::npos && word.substr(0, colon).find('/') == std::string_view::npos;
}

Transfer transferOperands(std::string_view name, std::span<const std::string> args) {
  Transfer transfer;
  const ProgramRow* row = writingRow(name);
  if (row == nullptr) return transfer;
  const ReadArguments read = readArguments(row->spec, args);
  transfer.sources.assign(read.operands.begin(), read.operands.end());
  // With a destination option every operand is a source, and the last such option wins. Otherwise
  // «cp a b d» gives sources a and b and destination d; a single operand stays a source, with no
  // destination.
  if (const auto values = writtenValues(*row, read); !values.empty()) {
    transfer.destination = values.back();
  } else if (transfer.sources.size() >= 2) {
    transfer.destination = std::move(transfer.sources.back());
    transfer.sources.pop_back();
  }
  return transfer;
}

std::vector<std::string> writtenPathWords(std::string_view name, std::span<const std::string> args) {
  std::vector<std::string> out;
  if (name == "dd") {
    for (const auto& word : args) {
      if (word.starts_with("of=")) out.push_back(word.substr(3));
    }
    return out;
  }
  if (programName(name) == "awk") {
    // «print > "file"» in the program on the line.
    std::vector<std::string> words{std::string(name)};
    words.insert(words.end(), args.begin(), args.end());
    for (const auto& code : inlineCode(words.front(), words)) {
      for (auto& file : awkOutputFiles(code)) out.push_back(std::move(file));
    }
    return out;
  }
  if (name == "find") {
    // -fprint and its kin in find's expression write the file after them.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (tables::isFindWritingOption(args[i])) out.push_back(args[++i]);
    }
    return out;
  }
  if (name == "git") {
    // git's own --git-dir and --work-tree, and the file of --output of log, diff and show.
    const size_t subcommand = gitSubcommandIndex(args);
    const ProgramRow& git = *programRow("git");
    // Only the words before the subcommand are read with git's own spec; the same letters after it
    // may mean something else.
    OptionReader global(git.spec, args.first(subcommand));
    while (auto argument = global.next()) {
      if (argument->value && listsOption(git.writes, *argument)) out.emplace_back(*argument->value);
    }
    const ProgramRow* row = subcommand < args.size() ? programRow("git " + args[subcommand]) : nullptr;
    OptionReader reader(row != nullptr ? row->spec : gitSubcommandOptionSpec(), args, subcommand);
    while (auto argument = reader.next()) {
      if (argument->value && argument->longName == "output") out.emplace_back(*argument->value);
    }
    return out;
  }
  const ProgramRow* spec = writingRow(name);
  if (spec == nullptr) return out;
  const ReadArguments read = readArguments(spec->spec, args);
  const std::vector<std::string> values = writtenValues(*spec, read);
  const auto& operands = read.operands;
  switch (spec->operands) {
    case Written::none:
      break;
    case Written::all:
      out.assign(operands.begin(), operands.end());
      break;
    case Written::afterFirst: {
      const bool modeAsOption = name == "chmod" && chmodModeAsOption(args);
      // The first operand is a mode or owner, as in «chmod 644 f», unless an option took its
      // place. The empty case keeps begin() + 1 from passing the end.
      size_t skip = read.has("", " reference ") || modeAsOption || operands.empty() ? 0 : 1;
      out.assign(operands.begin() + ptrdiff_t(skip), operands.end());
      break;
    }
    case Written::last:
      if (name == "install" && read.has("d", " directory ")) {
        out.assign(operands.begin(), operands.end());  // «install -d dir…» creates every operand
      } else if (auto destination = transferOperands(name, args).destination) {
        out.push_back(*destination);
      }
      break;
    case Written::second:
      if (operands.size() >= 2) out.emplace_back(operands[1]);
      break;
    case Written::afterScript: {
      sedInPlace(read, out);
      // Files named by w are written with or without -i, so they are added whatever sedInPlace
      // found.
      SedScript script = readSedScripts(args);
      out.insert(out.end(), script.files.begin(), script.files.end());
      break;
    }
  }
  if (name == "tar") {
    tarWrites(read, out);
    out.insert(out.end(), values.begin(), values.end());
  } else if (!(spec->operands == Written::last && !values.empty())) {
    out.insert(out.end(), values.begin(), values.end());
  }
  std::erase_if(out, [&](const std::string& word) {
    // "-" means a standard stream and not a file.
    return word.empty() || word == "-" || ((name == "rsync" || name == "scp") && isRemoteOperand(word));
  });
  return out;
}

}  // namespace velta::ShellCommandAnalyzer
