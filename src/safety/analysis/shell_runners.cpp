#include "safety/analysis/shell_runners.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/programs/program_rows.h"
#include "safety/shell/shell_lexer.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// Where the command begins: past the options read by `spec` from `from` on and `own` operands.
// Also collects the options met.
struct Reading : ReadArguments {
  size_t command = 0;
};

Reading readUpToCommand(const OptionSpec& spec, const std::vector<std::string>& words, size_t from, size_t own) {
  Reading out;
  out.command = words.size();
  OptionReader reader(spec, words, from);
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::endOfOptions) {
      out.command = reader.position();
      break;
    }
    if (argument->kind == Argument::Kind::operand) {
      out.command = argument->at;
      break;
    }
    out.options.push_back(*argument);
  }
  out.command = std::min(out.command + own, words.size());
  // A "--" after the runner's own operands («chroot ROOT -- cmd») ends nothing more.
  if (own > 0 && out.command < words.size() && words[out.command] == "--") ++out.command;
  return out;
}

void commandFrom(const std::vector<std::string>& words, size_t at, InnerCommands& out) {
  if (at < words.size()) out.commands.emplace_back(words.begin() + ptrdiff_t(at), words.end());
}

// «flock LOCK cmd» or «flock LOCK -c LINE».
void flock(const std::vector<std::string>& words, size_t at, InnerCommands& out) {
  if (at < words.size() && (words[at] == "-c" || words[at] == "--command")) {
    if (at + 1 < words.size()) out.lines.push_back(words[at + 1]);
    return;
  }
  commandFrom(words, at, out);
}

// systemd-run starts the command as a service of its own, in "/" (or the home folder for the
// user's manager) unless told to stay.
void systemdRun(const std::vector<std::string>& words, const Reading& read, InnerCommands& out) {
  if (read.command >= words.size()) return;
  std::string folder = read.has("", " user ") ? "~" : "/";
  if (read.has("d", " same-dir ")) folder.clear();
  for (const auto& option : read.options) {
    if (option.value && option.longName == "working-directory") folder = std::string(*option.value);
  }
  std::vector<std::string> command;
  if (!folder.empty()) command = {"env", "-C", folder};
  command.insert(command.end(), words.begin() + ptrdiff_t(read.command), words.end());
  out.commands.push_back(std::move(command));
}

// «script -c LINE [file]».
void script(const std::vector<std::string>& words, InnerCommands& out) {
  OptionReader reader(optionSpec("script"), words, 1);
  while (auto argument = reader.next()) {
    if (argument->value && (argument->letter == 'c' || argument->longName == "command")) {
      out.lines.emplace_back(*argument->value);
    }
  }
}

// gdb runs the program after --args, and shell commands given by «-ex 'shell LINE'», «-ex '!LINE'»
// or «-ex 'pipe CMD | LINE'»; its options are read as gdb reads them, one dash or two, by prefix.
void gdb(const std::vector<std::string>& words, InnerCommands& out) {
  constexpr std::string_view kCommandOptions = " ex eval-command iex init-eval-command ";
  OptionReader reader(optionSpec("gdb"), words, 1);
  while (auto argument = reader.next()) {
    if (!argument->isOption()) continue;
    if (argument->longName == "args") {
      commandFrom(words, reader.position(), out);
      return;
    }
    if (!argument->value || !listsWord(kCommandOptions, argument->longName)) continue;
    std::string_view value = *argument->value;
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    if (value.starts_with('!')) {
      out.lines.emplace_back(value.substr(1));
    } else if (value.starts_with("shell ") || value.starts_with("shell\t")) {
      out.lines.emplace_back(value.substr(6));
    } else if (value.starts_with('|') || value.starts_with("pipe ")) {
      if (size_t bar = value.rfind('|'); bar != std::string_view::npos) out.lines.emplace_back(value.substr(bar + 1));
    }
  }
}

// «perf stat|record|trace [options] cmd».
void perf(const std::vector<std::string>& words, InnerCommands& out) {
  Reading top = readUpToCommand(optionSpec("perf"), words, 1, 0);
  if (top.command >= words.size()) return;
  const std::string& sub = words[top.command];
  if (sub != "stat" && sub != "record" && sub != "trace") return;
  commandFrom(words, readUpToCommand(optionSpec("perf-command"), words, top.command + 1, 0).command, out);
}

// «sg GROUP [-c] LINE»: the rest is a command line for /bin/sh.
void sg(const std::vector<std::string>& words, InnerCommands& out) {
  size_t at = 1;
  if (at < words.size() && words[at] == "-") ++at;
  ++at;  // the group
  if (at < words.size() && words[at] == "-c") ++at;
  if (at < words.size()) out.lines.push_back(joinedWords(std::span(words).subspan(at)));
}

// «capsh [options] -- ARGS» hands ARGS to bash: «capsh -- -c LINE».
void capsh(const std::vector<std::string>& words, InnerCommands& out) {
  auto end = std::find(words.begin() + 1, words.end(), "--");
  if (end == words.end() || end + 1 == words.end()) return;
  std::vector<std::string> command{"bash"};
  command.insert(command.end(), end + 1, words.end());
  out.commands.push_back(std::move(command));
}

// «parallel [options] COMMAND ::: ARGS»: the command line once with all its arguments; without
// ":::" the arguments come from standard input, as for xargs.
void parallel(const std::vector<std::string>& words, InnerCommands& out) {
  Reading read = readUpToCommand(optionSpec("parallel"), words, 1, 0);
  auto isSeparator = [](const std::string& w) { return w == ":::" || w == "::::" || w == ":::+" || w == "::::+"; };
  auto separator = std::find_if(words.begin() + ptrdiff_t(read.command), words.end(), isSeparator);
  std::string line = joinedWords(std::span(words.begin() + ptrdiff_t(read.command), separator));
  if (line.empty()) {
    out.readsCommandsFromInput = true;  // each input line is a command
    return;
  }
  if (separator == words.end()) {
    commandFrom(words, read.command, out);
    out.argumentsFromInput = "parallel";
    return;
  }
  for (auto it = separator; it != words.end(); ++it) {
    if (!isSeparator(*it)) line.append(" ").append(*it);
  }
  out.lines.push_back(std::move(line));
}

// bwrap's options take none, one, two or three values each.
void bwrap(const std::vector<std::string>& words, InnerCommands& out) {
  constexpr std::string_view kNoValue =
      " unshare-all share-net unshare-user unshare-user-try unshare-ipc unshare-pid unshare-net unshare-uts "
      "unshare-cgroup unshare-cgroup-try disable-userns assert-userns-disabled die-with-parent as-pid-1 new-session "
      "clearenv help version level-prefix ";
  constexpr std::string_view kTwoValues =
      " bind bind-try dev-bind dev-bind-try ro-bind ro-bind-try symlink setenv file bind-data ro-bind-data chmod "
      "bind-fd ro-bind-fd ";
  size_t i = 1;
  while (i < words.size() && words[i].starts_with("--")) {
    std::string_view option = std::string_view(words[i]).substr(2);
    if (option.empty()) {
      ++i;
      break;
    }
    i += listsWord(kNoValue, option) ? 1 : listsWord(kTwoValues, option) ? 3 : option == "overlay" ? 4 : 2;
  }
  commandFrom(words, i, out);
}

// Programs whose arguments name files, packages, manual pages or programs to look up, not
// commands to run, and those whose commands the gate's own rules read.
bool argumentsAreNames(const std::string& name) {
  static constexpr auto kNames = std::to_array<std::string_view>({
      "apt", "apt-get", "aptitude", "apt-cache", "dpkg", "dnf", "yum", "zypper", "pacman", "brew",
      "snap", "pip", "pip3", "info", "whatis", "apropos", "whereis", "tldr", "help", "complete"});
  return tables::isReadOnlyCommand(name) || tables::isPathWritingCommand(name) || name == "git" || name == "find" ||
         namesRiskyProgram(name) || std::find(kNames.begin(), kNames.end(), name) != kNames.end() ||
         isCommandRunner(name);
}

}  // namespace

// Programs the gate's own rules refuse, ask as destructive or elevated, or see send data away,
// and the shells: an argument naming one starts a command for the fallback rule.
bool namesRiskyProgram(std::string_view name) {
  return tables::isFileSystemMaker(name) || hasRole(name, Role::risky);
}

bool handsOverCommandLines(const std::string& name) {
  return !(argumentsAreNames(name) || tables::isInterpreter(name) || hasRole(name, Role::opensNothing) ||
           name == "source" || name == "." || name == "eval" || name == "alias" || name == "trap" || name == "watch" ||
           name == "make" || name == "sed" || programName(name) == "awk");
}

bool isCommandRunner(const std::string& name) { return hasRole(name, Role::runner); }

void runnerCommands(const std::string& name, const std::vector<std::string>& words, InnerCommands& out) {
  if (!isCommandRunner(name)) return;
  // These hand over a command their own way.
  if (name == "script") return script(words, out);
  if (name == "gdb") return gdb(words, out);
  if (name == "perf") return perf(words, out);
  if (name == "sg") return sg(words, out);
  if (name == "capsh") return capsh(words, out);
  if (name == "parallel") return parallel(words, out);
  if (name == "bwrap") return bwrap(words, out);
  // The rest after their options and the operands their row says are their own («chroot ROOT»).
  const OptionSpec& spec = optionSpec(name);
  Reading read = readUpToCommand(spec, words, 1, spec.operandsBeforeCommand);
  if (name == "flock") {
    flock(words, read.command, out);
  } else if (name == "systemd-run") {
    systemdRun(words, read, out);
  } else if (name == "chroot" && read.command >= 2 && read.command <= words.size()) {
    // The command starts in the new root: «chroot / rm -rf *» empties the machine's.
    std::vector<std::string> command{"env", "-C", words[read.command - 1 - (words[read.command - 1] == "--")]};
    command.insert(command.end(), words.begin() + ptrdiff_t(read.command), words.end());
    if (command.size() > 3) out.commands.push_back(std::move(command));
  } else if (name == "runcon" && !read.has("urtl", " user role type range ")) {
    commandFrom(words, read.command + 1, out);  // «runcon CONTEXT cmd»
  } else if (name == "entr" && read.has("s", "")) {
    if (read.command < words.size()) out.lines.push_back(words[read.command]);
  } else {
    commandFrom(words, read.command, out);
  }
}

void namedCommandInArguments(const std::string& name, const std::vector<std::string>& words, InnerCommands& out) {
  // Commands that write the paths among their arguments take file names there, not commands.
  if (argumentsAreNames(name)) return;
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty() || word.find_first_of(" \t\n=") != std::string::npos) continue;
    if (word.find('/') != std::string::npos && !word.starts_with('/')) continue;  // a file below here
    if (namesRiskyProgram(commandName(word))) {
      commandFrom(words, i, out);
      return;
    }
  }
}

}  // namespace velta::ShellCommandAnalyzer
