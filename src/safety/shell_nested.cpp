#include "safety/shell_nested.h"

#include <algorithm>
#include <array>
#include <span>

#include "safety/command_tables.h"
#include "safety/shell_classification.h"
#include "safety/shell_lexer.h"
#include "safety/shell_wrappers.h"
#include "safety/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// How an elevation command takes its own options and the command or script it runs.
struct ElevationSpec {
  std::string_view name;
  std::string_view lettersWithValue;
  std::string_view longWithValue;  // " a b "
  char scriptLetter;               // the option whose value is a shell script («su -c»), or 0
  std::string_view scriptLong;
  enum class Command { follows, never, withUser } command;
};

constexpr std::array<ElevationSpec, 5> kElevations{{
    {"sudo", "CDghpRrtTUu",
     " chdir chroot close-from group host prompt role type command-timeout other-user user ", 0, "",
     ElevationSpec::Command::follows},
    {"doas", "uC", "", 0, "", ElevationSpec::Command::follows},
    {"pkexec", "", " user ", 0, "", ElevationSpec::Command::follows},
    {"su", "cgGsw", " command session-command group supp-group shell whitelist-environment ", 'c',
     " command session-command ", ElevationSpec::Command::never},
    {"runuser", "cgGsuw", " command session-command group supp-group shell user whitelist-environment ", 'c',
     " command session-command ", ElevationSpec::Command::withUser},
}};

std::string joined(std::span<const std::string> words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

void elevation(const ElevationSpec& spec, const std::vector<std::string>& words, InnerCommands& out) {
  size_t i = 1;
  bool user = false;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (!word.starts_with('-') || word == "-") {
      if (word == "-" && spec.command != ElevationSpec::Command::follows) {  // «su -»: a login shell
        ++i;
        continue;
      }
      bool commandHere = spec.command == ElevationSpec::Command::follows ||
                         (spec.command == ElevationSpec::Command::withUser && user);
      if (commandHere) break;
      ++i;  // the user, and the arguments su hands its shell
      continue;
    }
    ++i;
    if (word.starts_with("--")) {
      size_t equals = word.find('=');
      std::string option = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      std::optional<std::string> value;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (listsWord(spec.longWithValue, option) && i < words.size()) {
        value = words[i++];
      }
      if (value && listsWord(spec.scriptLong, option)) out.lines.push_back(*value);
      user = user || option == "user";
      continue;
    }
    for (size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (spec.lettersWithValue.find(letter) == std::string_view::npos) continue;
      std::optional<std::string> value;
      if (k + 1 < word.size()) {
        value = word.substr(k + 1);
      } else if (i < words.size()) {
        value = words[i++];
      }
      if (value && letter == spec.scriptLetter) out.lines.push_back(*value);
      user = user || letter == 'u';
      break;
    }
  }
  bool runsCommand = spec.command == ElevationSpec::Command::follows ||
                     (spec.command == ElevationSpec::Command::withUser && user);
  if (runsCommand && i < words.size()) out.commands.emplace_back(words.begin() + ptrdiff_t(i), words.end());
}

// «bash -c script», «sh -ec script», «bash -o pipefail -c script»; a shell with no script at
// all reads its commands from standard input.
void shell(const std::vector<std::string>& words, InnerCommands& out) {
  bool script = false;
  bool fromInput = false;
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--" || word == "-") {
      ++i;
      break;
    }
    if (!(word.starts_with('-') || word.starts_with('+'))) break;
    if (word == "-o" || word == "+o" || word == "-O" || word == "+O" || word == "--rcfile" || word == "--init-file") {
      ++i;  // the option's value
      continue;
    }
    if (word.starts_with("--")) continue;
    if (word.find('c', 1) != std::string::npos) script = true;
    if (word.find('s', 1) != std::string::npos) fromInput = true;
  }
  if (script) {
    if (i < words.size()) out.lines.push_back(words[i]);
    return;
  }
  if (fromInput || i >= words.size()) out.readsCommandsFromInput = true;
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

}  // namespace

InnerCommands innerCommands(const std::string& name, const std::vector<std::string>& words) {
  InnerCommands out;
  std::span<const std::string> args(words.begin() + 1, words.end());
  for (const auto& spec : kElevations) {
    if (spec.name == name) elevation(spec, words, out);
  }
  if (tables::isShell(name)) shell(words, out);
  if (name == "eval" && !args.empty()) out.lines.push_back(joined(args));
  if (name == "watch") {
    size_t i = 0;
    while (i < args.size() && args[i].starts_with('-')) i += (args[i] == "-n" || args[i] == "--interval") ? 2 : 1;
    if (i < args.size()) out.lines.push_back(joined(args.subspan(std::min(i, args.size()))));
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
  out.downloadRun = downloadRun(name, words);
  return out;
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
  auto isEchoOption = [](const std::string& w) { return w == "-e" || w == "-n" || w == "-E"; };
  while (name == "echo" && first < words.size() && isEchoOption(words[first])) ++first;
  std::string text = joined(std::span(words).subspan(std::min(first, words.size())));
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
