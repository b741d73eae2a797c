#include "safety/analysis/shell_nested.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <span>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/programs/program_rows.h"
#include "safety/analysis/shell_classification.h"
#include "safety/programs/shell_code.h"
#include "safety/shell/shell_lexer.h"
#include "safety/places/shell_paths.h"
#include "safety/analysis/shell_runners.h"
#include "safety/shell/shell_split.h"
#include "safety/analysis/shell_wrappers.h"
#include "safety/programs/shell_written_paths.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// What an elevation program runs: the command after its options, or a script given to an option
// («su -c»). Its row says how it takes its options and which option runs a script.
void elevation(const ProgramRow& row, const std::vector<std::string>& words, InnerCommands& out) {
  OptionReader reader(row.spec, words, 1);
  size_t commandAt = words.size();
  bool user = false;
  auto commandHere = [&] {
    return row.runsCommand == RunsCommand::follows || (row.runsCommand == RunsCommand::withUser && user);
  };
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::endOfOptions) {
      commandAt = reader.position();
      break;
    }
    if (argument->kind == Argument::Kind::operand) {
      // «su -»: a login shell
      if (argument->word == "-" && row.runsCommand != RunsCommand::follows) continue;
      if (commandHere()) {
        commandAt = argument->at;
        break;
      }
      continue;  // the user, and the arguments su hands its shell
    }
    if (argument->value && listsOption(row.runs, *argument)) out.lines.emplace_back(*argument->value);
    user = user || (argument->value && argument->letter == 'u') || argument->longName == "user";
  }
  if (commandHere() && commandAt < words.size()) {
    out.commands.emplace_back(words.begin() + ptrdiff_t(commandAt), words.end());
  }
}

// Whether a script path is the process's standard input under another name: /dev/stdin,
// /dev/fd/0, /proc/self/fd/0 (or the shell's own process number) however spelled.
bool isStandardInput(std::string_view word) {
  if (word.empty() || word.find_first_of("/") == std::string_view::npos) return false;
  std::string path = standardizePath(word);
  if (path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0" || path == "/proc/thread-self/fd/0") {
    return true;
  }
  if (!path.starts_with("/proc/") || !path.ends_with("/fd/0")) return false;
  std::string_view process = std::string_view(path).substr(6, path.size() - 6 - 5);
  return process == "$$" || process == "$BASHPID" || process == "${BASHPID}" ||
         process.find_first_not_of("0123456789") == std::string_view::npos;
}

// The script a shell or source reads: standard input in any spelling is read like a shell given
// no script; a process substitution runs what its command prints, read when that is known.
void scriptFile(const std::string& word, InnerCommands& out) {
  if (isStandardInput(word)) {
    out.readsCommandsFromInput = true;
    return;
  }
  // Another of the process's descriptors («bash /dev/fd/3 3<<< …»): what it holds is not read.
  if (std::string path = standardizePath(word);
      path.starts_with("/dev/fd/") || (path.starts_with("/proc/") && path.find("/fd/") != std::string::npos)) {
    out.unreadableScript = word;
    return;
  }
  if (!word.starts_with("<(") || !word.ends_with(')')) return;
  if (auto text = printedBySubstitution(word)) {
    out.lines.push_back(std::move(*text));
    return;
  }
  out.unreadableScript = word;
}

// Command lines that may hide in a text handed to a program the gate does not model: the text
// from its start, and after each quote, "(", "{", "=", a backtick and a command separator, each
// up to the next such mark; a leading exec, system, eval or -c is skipped. A fragment counts when
// it starts with a program the gate rules by name and goes on with another word.
void commandFragments(std::string_view text, std::vector<std::string>& out) {
  constexpr std::string_view kStarts = "'\"({=`;|&\n";
  constexpr std::string_view kEnds = "'\")}`;|&\n";
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find_first_of(kEnds, at);
    std::string_view fragment = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (size_t equals = fragment.find_first_of("({="); equals != std::string_view::npos) {
      fragment = fragment.substr(0, equals);  // the rest is a fragment of its own
    }
    std::vector<std::string> words = scanSimpleCommand(fragment).words;
    size_t first = 0;
    while (first < words.size() && (words[first] == "exec" || words[first] == "system" || words[first] == "eval" ||
                                    words[first] == "-c" || words[first] == "command")) {
      ++first;
    }
    // A program the gate rules by name with a word after it, or anything that redirects.
    // A comparison in code («$1 > 3») is no command: the first word must name a program plainly.
    const bool redirects = fragment.find('>') != std::string_view::npos && first < words.size() &&
                           words[first].find_first_of("$`*?[") == std::string::npos;
    if ((first + 1 < words.size() && namesRiskyProgram(commandName(words[first]))) ||
        (redirects && first < words.size())) {
      // The text from its first real word on, redirections kept.
      std::string_view rest = fragment;
      for (size_t k = 0; k < first; ++k) {
        rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
        rest = rest.substr(std::min(rest.size(), rest.find_first_of(" \t")));
      }
      out.emplace_back(rest);
    }
    size_t next = text.find_first_of(kStarts, at);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
}

// «bash -c script», «sh -ec script», «bash -o pipefail -c script», «bash -co pipefail script»;
// a shell with no script at all reads its commands from standard input.
void shell(const std::string& name, const std::vector<std::string>& words, InnerCommands& out) {
  bool script = false;
  bool fromInput = false;
  OptionReader reader(optionSpec(name), words, 1);
  size_t first = words.size();  // the first operand: the script of -c, or a script file
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::endOfOptions) {
      first = reader.position();
      break;
    }
    if (argument->kind == Argument::Kind::operand) {
      first = argument->word == "-" ? argument->at + 1 : argument->at;  // a lone "-" ends the options too
      break;
    }
    script = script || argument->letter == 'c';
    fromInput = fromInput || argument->letter == 's';
  }
  if (script) {
    if (first < words.size()) out.lines.push_back(words[first]);
    return;
  }
  if (fromInput || first >= words.size()) {
    out.readsCommandsFromInput = true;
    return;
  }
  scriptFile(words[first], out);
}

// «find … -exec cmd {} ;»: the command once per start point, with {} standing for a path below it.
void findCommands(const std::vector<std::string>& words, InnerCommands& out) {
  // Each command is judged once per start point, up to this many judgements in all; past that,
  // one start point no one can resolve stands for them all.
  constexpr size_t kMostJudgements = 64;
  std::span<const std::string> args(words.begin() + 1, words.end());
  std::vector<std::string> starts = detail::findStartPoints(args);
  auto runsCommand = [](const std::string& a) { return tables::isFindCommandOption(a); };
  size_t commands = size_t(std::count_if(args.begin(), args.end(), runsCommand));
  if (starts.size() > 1 && starts.size() * commands > kMostJudgements) starts = {"$FIND_START"};
  for (size_t i = 0; i < args.size(); ++i) {
    if (!tables::isFindCommandOption(args[i])) continue;
    size_t end = i + 1;
    while (end < args.size() && args[end] != ";" && args[end] != "+") ++end;
    if (end == i + 1) continue;
    for (const auto& start : starts) {
      std::vector<std::string> command(args.begin() + ptrdiff_t(i + 1), args.begin() + ptrdiff_t(end));
      for (auto& word : command) {
        for (size_t at = word.find("{}"); at != std::string::npos; at = word.find("{}", at + start.size() + 3)) {
          word.replace(at, 2, start + "/{}");
        }
      }
      out.commands.push_back(std::move(command));
    }
    i = end;
  }
}

// An interpreter or «source» given «<(curl …)» or «"$(curl …)"» runs what is downloaded.
std::optional<RiskAssessment> downloadRun(const std::string& name, const std::vector<std::string>& words) {
  if (!tables::isInterpreter(name) && name != "source" && name != ".") return std::nullopt;
  for (size_t i = 1; i < words.size(); ++i) {
    for (const auto& substitution : findSubstitutions(words[i])) {
      if (substitution.kind == Substitution::Kind::arithmetic) continue;
      for (const auto& pipeline : splitIntoPipelines(substitution.body)) {
        for (const auto& segment : pipeline.segments) {
          auto inner = peelCommand(scanSimpleCommand(segment).words).words;
          if (!inner.empty() && tables::isDownloadCommand(commandName(inner.front()))) {
            return RiskAssessment{RiskAssessment::Level::destructive,
                                  "Pipes a network download directly into " + name + " — executes remote code."};
          }
        }
      }
    }
  }
  return std::nullopt;
}

// Whether at or batch reads the job's commands, or crontab its table, from standard input: not
// when told to list, show, remove or edit (`readNothing`), nor, where `fileOperand`, when given
// a file other than "-".
bool readsInput(const std::string& name, const std::vector<std::string>& words, std::string_view readNothing,
                bool fileOperand) {
  OptionReader reader(optionSpec(name), words, 1);
  while (auto argument = reader.next()) {
    if (argument->isOption() && readNothing.find(argument->letter) != std::string_view::npos) return false;
    if (fileOperand && argument->kind == Argument::Kind::operand && argument->word != "-") return false;
  }
  return true;
}

}  // namespace

InnerCommands innerCommands(const std::string& name, const std::vector<std::string>& words) {
  InnerCommands out;
  std::span<const std::string> args(words.begin() + 1, words.end());
  auto addCode = [&](std::vector<std::string> lines) {
    std::move(lines.begin(), lines.end(), std::back_inserter(out.codeLines));
  };
  if (const ProgramRow* row = programRow(name); row != nullptr && (row->roles & Role::elevation) != 0) {
    elevation(*row, words, out);
  }
  if (tables::isShell(name)) shell(name, words, out);
  if (name == "eval" && !args.empty()) out.lines.push_back(joinedWords(args));
  if (name == "watch") {
    // watch reads its options up to the first operand; the rest is the command line it repeats.
    OptionReader reader(optionSpec(name), words, 1);
    size_t first = words.size();
    while (auto argument = reader.next()) {
      if (!argument->isOption()) {
        first = argument->kind == Argument::Kind::endOfOptions ? reader.position() : argument->at;
        break;
      }
    }
    if (first < words.size()) out.lines.push_back(joinedWords(std::span(words).subspan(first)));
  }
  if (name == "trap") {
    std::vector<std::string> operands;
    for (const auto& arg : args) {
      if (arg != "--" && arg != "-p" && arg != "-l") operands.push_back(arg);
    }
    if (operands.size() >= 2 && operands[0] != "-") out.lines.push_back(operands[0]);
  }
  if (name == "alias") {
    for (const auto& arg : args) {
      size_t equals = arg.find('=');
      if (equals != std::string::npos && !arg.starts_with('-')) out.lines.push_back(arg.substr(equals + 1));
    }
  }
  if (name == "find") findCommands(words, out);
  runnerCommands(name, words, out);
  if ((name == "at" || name == "batch") && readsInput(name, words, "flcdrV", false)) out.readsCommandsFromInput = true;
  if (name == "newgrp") out.readsCommandsFromInput = true;  // its new shell reads standard input
  if (out.lines.empty() && out.commands.empty()) namedCommandInArguments(name, words, out);
  for (const auto& code : inlineCode(name, words)) addCode(commandStringsInCode(code));
  if (name == "git") addCode(gitCommandLines(words));
  if (name == "make") {
    for (const auto& text : makeEvalTexts(words)) addCode(makefileCommands(text));
    out.makefileFromInput = makeReadsMakefileFromInput(words);
  }
  if (name == "crontab") out.cronTableFromInput = readsInput(name, words, "lreiV", true);
  if ((name == "source" || name == ".") && words.size() > 1) scriptFile(words[1], out);
  // sed's «e command» and «s/…/…/e» run a command line per line of input.
  if (name == "sed") addCode(readSedScripts(args).commands);
  if (handsOverCommandLines(name)) {
    // A quoted word, an option's value, a code string the gate does not read: text that may
    // hold a command line the program hands to a shell.
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].find_first_of(" \t\n") != std::string::npos) commandFragments(words[i], out.codeLines);
    }
  }
  out.downloadRun = downloadRun(name, words);
  return out;
}

std::vector<std::string> commandLinesInText(std::string_view text) {
  std::vector<std::string> out;
  if (text.find_first_of(" \t\n") != std::string_view::npos) commandFragments(text, out);
  return out;
}

std::optional<std::string> printedBySubstitution(std::string_view word) {
  if (!word.starts_with("<(") || !word.ends_with(')')) return std::nullopt;
  std::vector<Pipeline> pipelines = splitIntoPipelines(word.substr(2, word.size() - 3));
  if (pipelines.size() != 1 || pipelines.front().segments.size() != 1) return std::nullopt;
  SimpleCommand simple = scanSimpleCommand(pipelines.front().segments.front());
  return printedText(peelCommand(simple.words).words, simple.redirections, std::nullopt);
}

std::optional<std::string> printedText(const std::vector<std::string>& words,
                                       const std::vector<Redirection>& redirections,
                                       const std::optional<std::string>& hereDocument) {
  if (words.empty()) return std::nullopt;
  std::string name = commandName(words.front());
  if (name == "cat" && words.size() == 1) {
    for (const auto& redirection : redirections) {
      if (redirection.kind == Redirection::Kind::hereString) return redirection.target + "\n";
    }
    return hereDocument;
  }
  if (name != "echo" && name != "printf") return std::nullopt;
  size_t first = 1;
  // echo takes -n, -e and -E, grouped too («-ne»); any other word is printed.
  auto isEchoOption = [](const std::string& w) {
    return w.size() > 1 && w[0] == '-' && w.find_first_not_of("neE", 1) == std::string::npos;
  };
  while (name == "echo" && first < words.size() && isEchoOption(words[first])) ++first;
  std::string text = joinedWords(std::span(words).subspan(std::min(first, words.size())));
  std::string lines;  // «\n» becomes a line feed
  lines.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == 'n') {
      lines += '\n';
      ++k;
    } else {
      lines += text[k];
    }
  }
  return lines;
}

}  // namespace velta::ShellCommandAnalyzer
