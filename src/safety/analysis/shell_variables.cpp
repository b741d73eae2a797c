/*
 * Sorts variables by what setting one can make later programs do, and follows how a sequence of
 * shell commands changes those settings. readAssignment() splits a word into name and value, and
 * variableKind() gives the name its class. ShellSettings::command() takes the simple commands one
 * at a time, in the order they run, because each call builds on what earlier ones left. Through
 * assigned() it files each assignment as exported or known to the shell alone, and it keeps the
 * first reason why later words may no longer mean what they say. The free functions turn values
 * into command lines that can be judged.
 */
#include "safety/analysis/shell_variables.h"

#include <algorithm>
#include <array>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/programs/shell_code.h"
#include "safety/shell/shell_lexer.h"
#include "safety/shell/shell_words.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// Variables that only choose a language, a time zone, the terminal or colours. LC_* counts too.
constexpr std::string_view kHarmless =
    " LANG LANGUAGE TZ TERM COLUMNS LINES NO_COLOR CLICOLOR CLICOLOR_FORCE COLORTERM GREP_COLOR GREP_COLORS "
    "LS_COLORS TIME_STYLE ";

// Variables whose value a program runs as a command line or as a program.
constexpr std::string_view kRunsCommand =
    " GIT_SSH_COMMAND GIT_SSH GIT_PAGER GIT_EDITOR GIT_SEQUENCE_EDITOR GIT_EXTERNAL_DIFF GIT_ASKPASS "
    "GIT_PROXY_COMMAND SSH_ASKPASS SUDO_ASKPASS PAGER MANPAGER BROWSER EDITOR VISUAL SUDO_EDITOR FCEDIT "
    "LESSOPEN LESSCLOSE SYSTEMD_PAGER SYSTEMD_EDITOR PROMPT_COMMAND RSYNC_RSH RSYNC_CONNECT_PROG CVS_RSH "
    "SVN_SSH GIT_MAN_VIEWER DIFF_PAGER DELTA_PAGER BAT_PAGER ";

// Variables naming a file a program writes, or a folder it writes in. GIT_TRACE* counts too.
constexpr std::string_view kNamesPlace =
    " GIT_INDEX_FILE GIT_DIR GIT_WORK_TREE GIT_COMMON_DIR GIT_OBJECT_DIRECTORY TMPDIR LESSHISTFILE HISTFILE "
    "SSLKEYLOGFILE ";

// git configuration given through the environment.
constexpr std::string_view kGitSettings =
    " GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT GIT_CONFIG GIT_CONFIG_GLOBAL GIT_CONFIG_SYSTEM GIT_CONFIG_NOSYSTEM ";

// Prompts the shell expands, substitutions included, each time it shows them.
constexpr std::string_view kExpandedLater = " PS0 PS1 PS2 PS3 PS4 ";

// A prefix test, so GIT_TRACE_PACKET and GIT_TRACE2_EVENT count as well as GIT_TRACE itself.
bool isTrace(std::string_view name) { return name.starts_with("GIT_TRACE"); }

}  // namespace

// The first matching test decides, so the order matters for a name that fits more than one. A name
// that fits none is «other», which assigned() treats differently: it stays out of the environment
// until something exports it.
VariableKind variableKind(std::string_view name) {
  if (listsWord(kHarmless, name) || name.starts_with("LC_")) return VariableKind::harmless;
  if (tables::isProgramChoosingVariable(name)) return VariableKind::choosesPrograms;
  if (listsWord(kRunsCommand, name)) return VariableKind::runsCommand;
  if (listsWord(kExpandedLater, name)) return VariableKind::expandedLater;
  if (listsWord(kNamesPlace, name) || isTrace(name)) return VariableKind::namesPlace;
  if (listsWord(kGitSettings, name) || name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_")) {
    return VariableKind::gitSettings;
  }
  return VariableKind::other;
}

// Splits at the first "=", so «A=b=c» gives the name A and the value «b=c». A name with other
// characters than letters, digits and "_" is refused; «BASH_CMDS[ls]=x» therefore gives nothing
// here, and command() looks for it by prefix.
std::optional<Assignment> readAssignment(std::string_view word) {
  size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  std::string_view name = word.substr(0, equals);
  // «X+=more» is read as an assignment to X whose value is just the appended text; «+=x» is left
  // without a name and refused below.
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return std::nullopt;
  for (char c : name) {
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  return Assignment{name, word.substr(equals + 1)};
}

std::string commandOfValue(std::string_view name, std::string_view value) {
  // less runs «|cmd %s» and «||cmd %s» as an input filter, «-» marks one that reads a pipe.
  if (name == "LESSOPEN" || name == "LESSCLOSE") {
    while (!value.empty() && (value.front() == '|' || value.front() == '-')) value.remove_prefix(1);
  }
  return std::string(value);
}

// For a trace variable, «GIT_TRACE=1» names no place and «GIT_TRACE=/tmp/t» does; a value with "$"
// counts too, since its text is settled only when the line runs. For other names a value that is
// not empty is enough.
bool valueNamesPlace(std::string_view name, std::string_view value) {
  if (value.empty()) return false;
  // git writes a trace to a file only for an absolute path; 1, true or 2 to 9 go to descriptors.
  if (isTrace(name)) return value.starts_with('/') || value.starts_with('~') || value.find('$') != std::string_view::npos;
  return true;
}

// Rewrites the settings as one «git -c key=value … status» line, so that gitCommandLines() reads
// them like options typed by hand: GIT_CONFIG_KEY_0=core.pager with GIT_CONFIG_VALUE_0=x becomes
// «git -c core.pager=x status». `reason` may be null, and text already in it is kept.
std::vector<std::string> gitSettingCommands(const std::vector<std::string>& assignments, std::string* reason) {
  std::vector<std::string> words{"git"};
  auto setting = [&](std::string_view pair) {
    words.emplace_back("-c");
    words.emplace_back(pair);
  };
  for (const auto& word : assignments) {
    auto assignment = readAssignment(word);
    if (!assignment) continue;
    if (assignment->name == "GIT_CONFIG_PARAMETERS") {
      // The value is itself a list of shell-quoted pairs, so it is split by the shell's own
      // quoting rules.
      for (auto& pair : scanSimpleCommand(assignment->value).words) setting(pair);
    } else if (assignment->name.starts_with("GIT_CONFIG_KEY_")) {
      // 15 is the length of "GIT_CONFIG_KEY_"; what follows is the number that ties a key to its
      // value. The whole list is searched, so the value may stand before its key.
      std::string valueName = "GIT_CONFIG_VALUE_" + std::string(assignment->name.substr(15));
      for (const auto& other : assignments) {
        auto value = readAssignment(other);
        if (value && value->name == valueName) setting(std::string(assignment->value) + "=" + std::string(value->value));
      }
    } else if (assignment->name.starts_with("GIT_CONFIG_VALUE_")) {
      // A value whose key the gate cannot see may belong to any setting, a command one too.
      bool paired = std::any_of(assignments.begin(), assignments.end(), [&](const std::string& other) {
        auto key = readAssignment(other);
        return key && key->name == "GIT_CONFIG_KEY_" + std::string(assignment->name.substr(17));
      });
      // git runs the value of core.sshCommand as a command, so under that key the unpaired value
      // is read as one.
      if (!paired) setting("core.sshCommand=" + std::string(assignment->value));
    } else if ((assignment->name == "GIT_CONFIG" || assignment->name == "GIT_CONFIG_GLOBAL" ||
                assignment->name == "GIT_CONFIG_SYSTEM") &&
               reason != nullptr && reason->empty() && assignment->value != "/dev/null") {
      *reason = "git reads its settings from " + std::string(assignment->value) + " (" +
                std::string(assignment->name) + "), which may name any program — cannot see what it runs.";
    }
  }
  // A subcommand completes the line; without any settings the words are just «git status».
  words.emplace_back("status");
  return gitCommandLines(words);
}

void ShellSettings::assigned(std::string_view word, bool exported) {
  auto assignment = readAssignment(word);
  if (!assignment) return;
  const std::string name(assignment->name);
  // Later «~», «$HOME» and «$PWD» words no longer mean the folders the analysis knows.
  if ((name == "HOME" || name == "PWD") && changed_.empty()) changed_ = name + "=";
  // A name is held by at most one of the two maps. Dropping the old shell-only word first keeps
  // this true when the name now moves to the environment.
  shellOnly_.erase(name);
  // A variable exported before stays exported; one a program reads may be exported already.
  const VariableKind kind = variableKind(name);
  if (exported || exportAll_ || environment_.contains(name) || kind != VariableKind::other) {
    // `added` is true only for a name new to the environment, so assigning it again replaces the
    // word without counting it twice. lastExported_ still gets every such word, since it tells
    // what the current command exported.
    auto [at, added] = environment_.insert_or_assign(name, std::string(word));
    if (added && kind == VariableKind::other) unclassed_.emplace(name, 0);
    if (added && (kind == VariableKind::namesPlace || kind == VariableKind::gitSettings)) ++special_;
    lastExported_.push_back(at->second);
  } else {
    shellOnly_.insert_or_assign(name, std::string(word));
  }
}

void ShellSettings::exportName(std::string_view name) {
  auto found = shellOnly_.find(name);
  if (found == shellOnly_.end()) return;
  // assigned() erases this name's entry before it stores the word, and it takes only a view. The
  // word is moved out first so that the view does not point into an erased entry.
  std::string word = std::move(found->second);
  shellOnly_.erase(found);
  assigned(word, true);
}

std::string_view ShellSettings::unclassedName() const {
  return unclassed_.empty() ? std::string_view() : std::string_view(unclassed_.begin()->first);
}

std::vector<std::string> ShellSettings::ofKind(VariableKind kind) const {
  std::vector<std::string> out;
  // special_ counts the names of kinds namesPlace and gitSettings, so zero means there is none of
  // either to find; the count speaks for those two kinds alone.
  if (special_ == 0) return out;
  for (const auto& [name, word] : environment_) {
    if (variableKind(name) == kind) out.push_back(word);
  }
  return out;
}

void ShellSettings::command(const std::vector<std::string>& words, const std::vector<std::string>& assignments) {
  lastExported_.clear();
  auto change = [&](std::string why) {
    if (changed_.empty()) changed_ = std::move(why);
  };
  // «BASH_CMDS[ls]=/bin/rm» and «BASH_ALIASES[ls]=…» choose what a later name runs.
  for (const auto& word : words.empty() ? assignments : std::vector<std::string>{words.front()}) {
    if (word.starts_with("BASH_CMDS") || word.starts_with("BASH_ALIASES")) change(word.substr(0, word.find('=')));
  }
  // Assignments standing alone stay in the shell. Those before a command last only for that
  // command, so they are not recorded below.
  if (words.empty()) {
    for (const auto& word : assignments) assigned(word, false);
    return;
  }
  const std::string name = commandName(words.front());
  ReadArguments read = readArguments(optionSpec(name), std::span(words).subspan(1));
  if (name == "export" || ((name == "declare" || name == "typeset" || name == "local") && read.has("x", ""))) {
    for (std::string_view operand : read.operands) {
      if (operand.find('=') != std::string_view::npos) {
        assigned(operand, true);
      } else {
        // «X=1» followed by «export X» ends here: the word stored earlier moves to the
        // environment. A name with no stored shell-only word changes nothing.
        exportName(operand);
      }
    }
    if (name != "export") {
      for (std::string_view operand : read.operands) {
        if (operand.starts_with("BASH_CMDS") || operand.starts_with("BASH_ALIASES")) change(std::string(operand));
      }
    }
  } else if (name == "declare" || name == "typeset" || name == "local" || name == "readonly") {
    for (std::string_view operand : read.operands) {
      if (operand.starts_with("BASH_CMDS") || operand.starts_with("BASH_ALIASES")) change(std::string(operand));
      if (operand.find('=') != std::string_view::npos) assigned(operand, false);
    }
  } else if (name == "unset" || name == "read" || name == "printf" || name == "getopts" || name == "mapfile" ||
             name == "readarray") {
    for (size_t i = 1; i < words.size(); ++i) {
      std::string_view word = words[i];
      // printf sets a variable only through -v: «-vHOME» is cut to «HOME», and «-v HOME» passes
      // because the word before it is «-v». Its other words are text and are skipped.
      if (name == "printf" && word.starts_with("-v") && word.size() > 2) word.remove_prefix(2);
      else if (name == "printf" && words[i - 1] != "-v") continue;
      if (word == "HOME" || word == "PWD") change(name + " " + std::string(word));
    }
  } else if (name == "hash" && read.has("p", "")) {
    // This ties a command name to a chosen path, so a later plain name may run another program.
    change("hash -p");
  } else if (name == "enable" && read.has("f", "")) {
    // Loads builtins from a file, and a builtin takes precedence over a program of the same name.
    change("enable -f");
  } else if (name == "shopt" && read.has("s", "")) {
    for (std::string_view operand : read.operands) {
      // With this on, cd takes an argument that is no folder as the name of a variable holding
      // one.
      if (operand == "cdable_vars") change("shopt -s cdable_vars");
      if (operand == "expand_aliases") aliasesOn_ = true;
    }
  } else if (name == "set") {
    // set reads its options as the shell does: «-ak», «-o allexport»; «+a» turns one off.
    OptionReader reader(optionSpec("bash"), words, 1);
    // Stops at the first word that is no option, since the rest are positional parameters.
    for (auto argument = reader.next(); argument && argument->isOption(); argument = reader.next()) {
      if (argument->word.starts_with('+')) continue;
      if (argument->letter == 'a' || (argument->letter == 'o' && argument->value == "allexport")) exportAll_ = true;
      // Under «set -k» assignment words after the command name also go into its environment,
      // instead of being arguments.
      if (argument->letter == 'k' || (argument->letter == 'o' && argument->value == "keyword")) change("set -k");
    }
  } else if (name == "alias" && words.size() > 1) {
    aliasDefined_ = aliasDefined_ || std::any_of(words.begin() + 1, words.end(),
                                                 [](const std::string& w) { return w.find('=') != std::string::npos; });
  }
  // Aliases matter once both halves are seen. Testing here, after each command, catches them in
  // either order and across separate commands.
  if (aliasesOn_ && aliasDefined_) change("alias with expand_aliases");
}

// An assignment before the command wins over the stored value, and the last of several wins. An
// empty value is returned as such, distinct from no CDPATH at all.
std::optional<std::string> ShellSettings::cdPath(const std::vector<std::string>& assignments) const {
  std::optional<std::string> found;
  for (const auto& word : assignments) {
    auto assignment = readAssignment(word);
    if (assignment && assignment->name == "CDPATH") found = std::string(assignment->value);
  }
  if (found) return found;
  // CDPATH need not be exported: cd is the shell's own.
  for (const auto* list : {&environment_, &shellOnly_}) {
    // The result is used unchecked because assigned() stores only words that readAssignment()
    // accepts.
    if (auto at = list->find("CDPATH"); at != list->end()) return std::string(readAssignment(at->second)->value);
  }
  return std::nullopt;
}

}  // namespace velta::ShellCommandAnalyzer
