// What a part may write beyond what the tables say: a program whose writes no table knows is
// judged by every path it names, and some writes reach further than the file written (the
// repository's control files, a file with other hard links, a walk that follows links).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/places/far_writes.h"
#include "safety/places/own_records.h"
#include "safety/analysis/shell_analyzer.h"
#include "safety/analysis/shell_classification.h"
#include "safety/programs/shell_code.h"
#include "safety/shell/shell_lexer.h"
#include "safety/places/shell_paths.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;

// Shell builtins that change only the shell itself; their words are names and values, not files.
bool changesOnlyTheShell(std::string_view name) {
  static constexpr auto kBuiltins = std::to_array<std::string_view>({
      "export", "declare", "typeset", "local",   "readonly", "set",  "shopt",   "unset",  "alias",   "unalias",
      "cd",     "pushd",   "popd",    "dirs",    "trap",     "eval", "exit",    "return", "shift",   "wait",
      "umask",  "ulimit",  "hash",    "read",    "jobs",     "fg",   "bg",      "disown", "let",     "getopts"});
  return std::find(kBuiltins.begin(), kBuiltins.end(), name) != kBuiltins.end();
}

// Whether the part's writes are known to the tables or its verdict: read-only, a table of written
// paths, rm, or a builtin. Everything else is judged by the paths it names.
bool judgedByItsPaths(const Part& part, const Classification& verdict) {
  if (verdict.kind == Classification::Case::readOnly || verdict.kind == Classification::Case::hardDeny) return false;
  // A builtin stays itself whatever PATH says; «./export» is a program.
  if (changesOnlyTheShell(part.name) && !namesCommandByPath(part.words.front())) return false;
  if (!part.plainName) return true;  // «./gzip», «/bin/ls»: any program
  if (part.name == "rm") return false;
  if (part.name == "git") {
    auto args = part.args();
    size_t sub = gitSubcommandIndex(args);
    return sub < args.size() && (!tables::isReadOnlyGitSubcommand(args[sub]) || args[sub] == "config");
  }
  if (tables::isShell(part.name)) {
    // «sh -c 'script' name args»: the script is read as a line of its own, its arguments with it.
    OptionReader reader(optionSpec(part.name), part.args());
    for (auto argument = reader.next(); argument && argument->isOption(); argument = reader.next()) {
      if (argument->letter == 'c') return false;
    }
  }
  return !writesKnownPaths(part.name);
}

// The paths an option word may carry: the value after "="; else, for a short option, what follows
// its letter («-oF») and what follows the letters up to the first "/", "~" or ".." («-xvf/tmp/x»).
void optionPaths(std::string_view word, std::vector<std::string>& out) {
  if (size_t equals = word.find('='); equals != std::string_view::npos) {
    if (equals + 1 < word.size()) out.emplace_back(word.substr(equals + 1));
    return;
  }
  if (word.starts_with("--") || word.size() < 3) return;
  out.emplace_back(word.substr(2));
  // «-xvf/tmp/x»: letters, then the path; «-o.git/x» is one relative value.
  size_t at = std::min(word.find_first_of("/~", 2), word.find("..", 2));
  if (at == std::string_view::npos || at == 2) return;
  std::string_view letters = word.substr(1, at - 1);
  // A few flag letters before the one that takes the path; a longer run is a value («-oout/x»).
  auto isLetter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (letters.size() <= 3 && std::all_of(letters.begin(), letters.end(), isLetter)) {
    out.emplace_back(word.substr(at));
  }
}

// Whether this user could write the place: it, or for a missing path its nearest existing folder.
bool userCanWrite(std::string path) {
  while (!path.empty()) {
    if (::access(path.c_str(), W_OK) == 0) return true;
    if (errno != ENOENT) return false;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.resize(slash == 0 ? 1 : slash);
    if (path == "/") return ::access("/", W_OK) == 0;
  }
  return false;
}

constexpr size_t kMostWalked = 4000;  // entries a followed walk reads before it gives up

// The file «git config» writes when told which: --global, --system, --file F.
void gitConfigFiles(std::span<const std::string> args, std::vector<std::string>& out) {
  size_t sub = gitSubcommandIndex(args);
  if (sub >= args.size() || args[sub] != "config") return;
  OptionReader reader(gitSubcommandOptionSpec(), args, sub + 1);
  while (auto argument = reader.next()) {
    if (!argument->isOption()) continue;
    if (argument->longName == "global") out.emplace_back("~/.gitconfig");
    if (argument->longName == "system") out.emplace_back("/etc/gitconfig");
    if ((argument->letter == 'f' || argument->longName == "file") && argument->value) out.emplace_back(*argument->value);
  }
}

// The string literals of code that look like paths: «open('/home/u/.bashrc', 'a')».
void pathLiterals(std::string_view code, std::vector<std::string>& out) {
  for (size_t at = 0; at < code.size(); ++at) {
    const char quote = code[at];
    if (quote != '\'' && quote != '"' && quote != '`') continue;
    size_t end = at + 1;
    while (end < code.size() && code[end] != quote) end += code[end] == '\\' ? 2 : 1;
    if (end >= code.size()) return;
    std::string_view literal = code.substr(at + 1, end - at - 1);
    if (!literal.empty() && literal.find_first_of(" \t\n\\") == std::string_view::npos &&
        (literal.front() == '/' || literal.front() == '~' || literal.find('/') != std::string_view::npos ||
         literal.starts_with(".velta") || literal.starts_with(".git"))) {
      out.emplace_back(literal);
    }
    at = end;
  }
}

}  // namespace

std::vector<std::string> namedPathWords(const Part& part, const Classification& verdict) {
  std::vector<std::string> out;
  if (!judgedByItsPaths(part, verdict)) return out;
  auto args = part.args();
  if (part.name == "git" && part.plainName) gitConfigFiles(args, out);
  // git's options before its subcommand, and make's -C, choose the folder it runs in: judged there.
  size_t from = part.name == "git" ? gitSubcommandIndex(args) + 1 : 0;
  std::vector<bool> folderWords(args.size());  // make's -C values, read as make reads them
  if (part.name == "make") {
    OptionReader reader(optionSpec("make"), args);
    while (auto argument = reader.next()) {
      if (argument->value && (argument->letter == 'C' || argument->longName == "directory")) {
        folderWords[reader.position() - 1] = true;  // the word that holds the value
      }
    }
  }
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (folderWords[i]) continue;
    if (word.empty() || word == "-" || word == "--" || word.find('\n') != std::string::npos) continue;
    if (word.starts_with('-')) {
      optionPaths(word, out);
      continue;
    }
    out.push_back(word);
    // «DESTDIR=~/x»: a variable handed to the program.
    size_t equals = word.find('=');
    if (equals != std::string::npos && equals > 0 && word.find('/') > equals) out.push_back(word.substr(equals + 1));
  }
  // Code on the line names its paths in string literals.
  if (part.plainName) {
    for (const auto& code : inlineCode(part.name, part.words)) pathLiterals(code, out);
  }
  return out;
}

std::vector<std::string> writtenWords(const Part& part, const Classification& verdict) {
  std::vector<std::string> out;
  for (const Redirection& redirection : part.redirections) {
    if (redirection.kind == Redirection::Kind::output) out.push_back(redirection.target);
  }
  if (part.words.front().empty()) return out;  // redirections alone
  for (std::string& word : writtenPathWords(part.name, part.args())) out.push_back(std::move(word));
  for (std::string& word : namedPathWords(part, verdict)) out.push_back(std::move(word));
  return out;
}

std::optional<Classification> classifyNamedPaths(const Part& part, const Classification& verdict) {
  if (part.words.front().empty()) return std::nullopt;
  // A command run in a folder outside is asked for that, with the folder named.
  if (part.judgePath(part.folder).where != Part::Where::inside) return std::nullopt;
  // Every place outside it may write: a yes lets those be written, and nothing else.
  std::optional<Classification> outside;
  for (const std::string& word : namedPathWords(part, verdict)) {
    // «~/$F», «$HOME/.config/$X»: the folder before the value known only at run time.
    std::string known = isUnresolvable(word) ? knownFolder(word) : word;
    if (known.empty()) continue;
    auto [where, path] = part.judge(known);
    if (where == Part::Where::inside && known != word && part.inRecords(path)) {
      return Classification::alwaysAsk(Level::destructive, OwnRecords::reason(path));
    }
    // The own-records and control-file rules see to .velta and .git.
    if (where == Part::Where::inside || where == Part::Where::runTime) continue;
    if (where == Part::Where::loops) {
      return Classification::alwaysAsk(Level::destructive, "`" + part.words.front() +
                                                               "` names a path through a loop of symbolic links (" +
                                                               path + ") — cannot verify it stays inside the workspace.");
    }
    // A credential place is asked as such, written or read («open("~/.ssh/id_rsa").read()» in code).
    if (auto group = CredentialPlaces::current().groupOf(path, part.workspace)) {
      return Classification::alwaysAsk(Level::destructive, CredentialPlaces::reason(*group));
    }
    // Where the kernel holds the line to the workspace, a write there would be refused.
    if (where == Part::Where::nothing || limitsHeld() || !userCanWrite(path)) continue;
    std::string reason = "`" + part.words.front() + "` may write outside the task workspace (" + path +
                         ") — the gate does not know which of the paths it names it writes.";
    if (where != Part::Where::outside) return Classification::alwaysAsk(Level::destructive, std::move(reason));
    if (!outside) {
      outside = Classification::writingOutside(std::move(reason), path);
    } else {
      outside->writesOutside.push_back(path);
    }
  }
  return outside;
}

std::optional<Classification> classifyFarWrites(const Part& part, const Classification& verdict) {
  if (part.name == "rm") return std::nullopt;  // removing a name changes no other name
  // git's own work on its control files (init, clone, config) is git's; a file it is told to
  // write (--output) is not.
  const bool byGit = part.plainName && part.name == "git" && !part.words.front().empty();
  const size_t ownWorkFrom = byGit ? writtenWords(part, Classification::readOnly()).size() : SIZE_MAX;
  const std::vector<std::string> written = writtenWords(part, verdict);
  for (size_t k = 0; k < written.size(); ++k) {
    const std::string& word = written[k];
    if (word.empty() || word == "-") continue;
    auto [where, path] = part.judge(word);
    if (where != Part::Where::inside) continue;  // judged as a write outside
    if (k < ownWorkFrom && FarWrites::isControlFile(path)) {
      return Classification::alwaysAsk(Level::destructive, FarWrites::controlFileReason(path));
    }
    // Renaming or removing one name changes no other, nor does sed -i, which renames a new file
    // over the old name.
    if (part.name == "mv" || part.name == "unlink" || part.name == "rmdir" || part.name == "sed") continue;
    if (FarWrites::hasOtherNames(path)) {
      return Classification::alwaysAsk(Level::destructive, FarWrites::otherNamesReason(path));
    }
  }
  return std::nullopt;
}

std::optional<Classification> classifyWriteInside(const Part& part, std::string_view located) {
  if (part.inRecords(located)) {
    return Classification::alwaysAsk(Level::destructive, OwnRecords::reason(located));
  }
  if (FarWrites::isControlFile(located)) {
    return Classification::alwaysAsk(Level::destructive, FarWrites::controlFileReason(located));
  }
  if (FarWrites::hasOtherNames(located)) {
    return Classification::alwaysAsk(Level::destructive, FarWrites::otherNamesReason(located));
  }
  return std::nullopt;
}

std::optional<Classification> classifyFollowedLinks(const Part& part) {
  if (part.words.front().empty()) return std::nullopt;
  auto args = part.args();
  std::vector<std::string> starts;
  bool follows = false;
  if (part.name == "find") {
    bool acts = false;
    for (const auto& arg : args) {
      follows = follows || arg == "-L" || arg == "-H" || arg == "-follow";
      acts = acts || arg == "-delete" || tables::isFindCommandOption(arg) || tables::isFindWritingOption(arg);
    }
    if (!follows || !acts) return std::nullopt;
    starts = findStartPoints(args);
  } else if (part.name == "chmod" || part.name == "chown" || part.name == "chgrp" || part.name == "cp" ||
             part.name == "rsync") {
    OptionReader reader(optionSpec(part.name), args);
    while (auto argument = reader.next()) {
      if (argument->kind == Argument::Kind::operand) starts.emplace_back(argument->word);
      if (!argument->isOption()) continue;
      follows = follows || argument->letter == 'L' || (argument->letter == 'H' && part.name != "cp") ||
                argument->longName == "dereference" || argument->longName == "copy-links";
    }
    if (!follows) return std::nullopt;
    if ((part.name == "chmod" || part.name == "chown" || part.name == "chgrp") && !starts.empty()) {
      starts.erase(starts.begin());  // the mode or owner
    }
  } else {
    return std::nullopt;
  }
  size_t walked = 0;
  for (const std::string& start : starts) {
    if (isUnresolvable(start) || hasGlob(start)) continue;
    auto [where, path] = part.judge(start);
    if (where != Part::Where::inside) continue;  // a walk outside is judged as such by the other rules
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(path, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
      if (++walked > kMostWalked) {
        return Classification::alwaysAsk(Level::destructive,
                                         part.name + " follows symbolic links through more files than the gate reads "
                                                     "— cannot verify they stay inside the workspace.");
      }
      if (!walk->is_symlink(error)) continue;
      std::string link = walk->path().string();
      auto led = part.judgePath(link);
      if (led.where != Part::Where::inside || part.inRecords(led.path)) {
        return Classification::alwaysAsk(Level::destructive, part.name + " follows a symbolic link (" + link +
                                                                 ") to " + led.path +
                                                                 " — it acts on what the link leads to.");
      }
    }
    // A folder the gate cannot read may hide links the command follows.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return Classification::alwaysAsk(Level::destructive, part.name + " follows symbolic links below " + path +
                                                               ", which cannot be read (" + error.message() +
                                                               ") — cannot verify they stay inside the workspace.");
    }
  }
  return std::nullopt;
}

}  // namespace velta::ShellCommandAnalyzer::detail
