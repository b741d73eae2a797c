// What the variables a command is given and the shell settings a line makes do to the commands
// after them: which variables are known to be harmless, which name a program or command line the
// command runs, which name a place it writes, and which settings make the shell read later words
// differently («hash -p», aliases, CDPATH). Pure functions and a value type; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::ShellCommandAnalyzer {

enum class VariableKind {
  harmless,        // locale, time zone, terminal and colour settings
  choosesPrograms,  // PATH, LD_PRELOAD and their like (command_tables.h)
  runsCommand,     // the value is a command line a program runs (GIT_SSH_COMMAND, PAGER, EDITOR)
  namesPlace,      // the value is a file or folder a program writes or works in (GIT_TRACE, TMPDIR)
  gitSettings,     // the value is git configuration, or a file of it (GIT_CONFIG_PARAMETERS)
  expandedLater,   // the shell expands the value again when it uses it (PS4 under set -x)
  other,           // never classed: not trusted
};

VariableKind variableKind(std::string_view name);

// The name and value of an assignment word «NAME=value» («NAME+=value» appends); none for any
// other word.
struct Assignment {
  std::string_view name;
  std::string_view value;
};
std::optional<Assignment> readAssignment(std::string_view word);

// The command line a command variable's value runs: «|lesspipe %s» runs lesspipe.
std::string commandOfValue(std::string_view name, std::string_view value);

// Whether a place variable's value names a place: «GIT_TRACE=1» writes to standard error.
bool valueNamesPlace(std::string_view name, std::string_view value);

// The command lines git settings given through the environment run: «GIT_CONFIG_PARAMETERS=
// "'core.pager'='less'"», or the pairs GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n. `reason` is set
// when a setting comes from a file the line names (GIT_CONFIG_GLOBAL=f), which the gate cannot
// read.
std::vector<std::string> gitSettingCommands(const std::vector<std::string>& assignments, std::string* reason);

// The assignments and shell settings of one command line, in the order its commands run. Each
// assignment costs the same however many came before it, so a line of thousands stays linear.
class ShellSettings {
 public:
  // A command with these words (after peelCommand(); empty for assignments alone) and the
  // assignments written before it.
  void command(const std::vector<std::string>& words, const std::vector<std::string>& assignments);

  // What the environment of a later command holds besides its own assignments: those exported
  // earlier on the line, and those of variables a program reads that may be exported already.
  // A variable never classed, one of them; empty when there is none.
  std::string_view unclassedName() const;
  // The assignments in the environment of variables naming a place, or of git settings (`kind`).
  std::vector<std::string> ofKind(VariableKind kind) const;
  // The assignments the last command() put into the environment, whose command lines are read
  // once, there.
  const std::vector<std::string>& lastExported() const { return lastExported_; }

  // Why later words may name other programs or folders than they seem; empty when nothing did.
  const std::string& wordsReadDifferently() const { return changed_; }

  // The CDPATH a cd with these assignments of its own searches; none when none is set.
  std::optional<std::string> cdPath(const std::vector<std::string>& assignments) const;

 private:
  void assigned(std::string_view word, bool exported);
  void exportName(std::string_view name);

  std::map<std::string, std::string, std::less<>> environment_;  // name → «NAME=value»
  std::map<std::string, std::string, std::less<>> shellOnly_;    // assigned, not exported
  std::map<std::string, size_t, std::less<>> unclassed_;         // exported names never classed
  size_t special_ = 0;  // exported names of a place or git settings
  std::vector<std::string> lastExported_;
  std::string changed_;
  bool exportAll_ = false;     // «set -a»
  bool aliasesOn_ = false;     // «shopt -s expand_aliases»
  bool aliasDefined_ = false;  // «alias name=…»
};

}  // namespace velta::ShellCommandAnalyzer
