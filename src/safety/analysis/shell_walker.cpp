#include "safety/analysis/shell_walker.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/analysis/shell_classification.h"
#include "safety/programs/shell_code.h"
#include "safety/analysis/shell_downloads.h"
#include "safety/analysis/shell_findings.h"
#include "safety/places/shell_folders.h"
#include "safety/shell/shell_lexer.h"
#include "safety/shell/shell_split.h"
#include "safety/analysis/shell_nested.h"
#include "safety/places/shell_paths.h"
#include "safety/programs/program_rows.h"
#include "safety/places/shell_real_paths.h"
#include "safety/analysis/shell_runners.h"
#include "safety/analysis/shell_variables.h"
#include "safety/shell/shell_words.h"
#include "safety/analysis/shell_wrappers.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;

bool lets(const Classification& verdict) {
  return verdict.kind == Classification::Case::readOnly || verdict.kind == Classification::Case::workspaceScoped;
}

std::string runsInUnknownFolder(const std::string& cause) {
  return "Runs in a folder only known at run time (" + cause + ") — cannot verify it stays inside the workspace.";
}

// How a command line came to be read.
struct LineOrigin {
  int depth = 0;           // how deep it is nested in the line the user gave
  bool fedByPipe = false;  // its standard input is another command's output («>(…)»)
  bool remember = true;    // approving may remember rules for its commands
};

// How one simple command came to be judged.
struct Origin {
  int depth = 0;
  bool remember = true;    // approving may remember a rule for it
  bool fedByPipe = false;  // its standard input is another command's output
  const HereDocument* document = nullptr;  // the here-document fed to it
  // The command before it in its pipeline, whose output it reads.
  struct Before {
    std::vector<std::string> words;
    std::vector<Redirection> redirections;
    const HereDocument* document = nullptr;
  };
  const Before* before = nullptr;

  // A command line this command runs: one level deeper, remembered as this command is.
  LineOrigin nestedLine() const { return {.depth = depth + 1, .remember = remember}; }
};

// «(echo x > f)»: the ")" that closes a subshell is no part of the file name.
void closeSubshell(std::vector<Redirection>& redirections) {
  if (redirections.empty()) return;
  std::string& target = redirections.back().target;
  auto count = [&](char c) { return std::count(target.begin(), target.end(), c); };
  while (target.size() > 1 && target.back() == ')' && count(')') > count('(')) target.pop_back();
}

// Whether a redirection writes a file: the devices a shell writes to in passing are no file.
bool writesAFile(const std::vector<Redirection>& redirections) {
  return std::any_of(redirections.begin(), redirections.end(), [](const Redirection& redirection) {
    const std::string& target = redirection.target;
    return redirection.kind == Redirection::Kind::output && target != "/dev/null" && target != "/dev/stdout" &&
           target != "/dev/stderr" && target != "/dev/tty" && !target.starts_with("/dev/fd/");
  });
}

class Walker {
 public:
  Walker(std::string_view workspace, size_t budget, const std::vector<StoredPolicyRule>& allowRules,
         const std::vector<StoredPolicyRule>& denyRules)
      : workspace_(workspace),
        links_(workspace_),
        budget_(budget),
        allowRules_(allowRules),
        denyRules_(denyRules) {}

  void line(std::string_view text, const std::vector<Folder>& start, const LineOrigin& origin) {
    if (!withinLimits(origin.depth, text.size())) return;
    Sequence sequence = splitIntoSequence(text);
    HomePath home;
    // A line of one pipeline (every substitution body, mostly) moves no later pipeline.
    std::optional<FolderStates> states;
    if (sequence.pipelines.size() > 1) {
      states.emplace(start, [&](std::string_view word, std::string_view folder) {
        return resolvePathInFolder(word, folder, home.get());
      });
    }
    Joiner before = Joiner::sequence;
    size_t nextDocument = 0;  // here-documents come in command order
    for (size_t i = 0; i < sequence.pipelines.size(); ++i) {
      const Pipeline& pipeline = sequence.pipelines[i];
      std::vector<Folder> reached;
      const std::vector<Folder>& folders = states ? (reached = states->folders(before)) : start;
      if (auto risk = classifyDownloadPipe(pipeline)) findings_.merge(*risk);
      Origin::Before previous;
      std::optional<FolderChange> change;
      for (size_t k = 0; k < pipeline.segments.size(); ++k) {
        const std::string& segment = pipeline.segments[k];
        SimpleCommand simple = scanSimpleCommand(segment);
        closeSubshell(simple.redirections);
        if (writesAFile(simple.redirections)) findings_.wrote();
        const bool afterOperator = k > 0 || before == Joiner::andThen || before == Joiner::orElse;
        PeeledCommand peeled = peelCommand(simple.words, afterOperator);
        const HereDocument* document = nullptr;  // the last one is the command's input
        for (; nextDocument < sequence.hereDocuments.size(); ++nextDocument) {
          const HereDocument& d = sequence.hereDocuments[nextDocument];
          if (d.pipeline > i || (d.pipeline == i && d.segment > k)) break;
          if (d.pipeline == i && d.segment == k) document = &d;
        }
        const std::vector<Folder> moved = command(peeled, segment, simple.redirections, folders,
                                                  {.depth = origin.depth,
                                                   .remember = origin.remember,
                                                   .fedByPipe = k > 0 || (origin.fedByPipe && i == 0),
                                                   .document = document,
                                                   .before = k > 0 ? &previous : nullptr});
        handedInVariables(simple.words, peeled.words, folders, origin);
        // After the command's own verdict: among equal levels, the first reason found stays.
        if (auto credentials = credentialWords(simple, folders)) findings_.merge(*credentials);
        // Its words are read again where a wrapper or option moved it («env -C ~ cat .ssh/id_rsa»).
        if (auto credentials = credentialWords(simple, moved)) findings_.merge(*credentials);
        substitutions(segment, folders, origin);
        if (pipeline.segments.size() == 1) change = throughCdPath(folderChange(peeled.words), peeled, folders, home);
        previous = {std::move(peeled.words), std::move(simple.redirections), document};
      }
      if (states) states->advance(before, sequence.joiners[i], change);
      before = sequence.joiners[i];
    }
  }

  Analysis result() && { return std::move(findings_).result(); }

 private:
  // Whether text of `size` bytes nested `depth` deep is still read; it takes its bytes from the
  // budget. Past either limit the line is asked as destructive instead.
  bool withinLimits(int depth, size_t size) {
    if (depth > kDeepestNesting || size > budget_) {
      findings_.merge({Level::destructive, kTooDeep});
      return false;
    }
    budget_ -= size;
    return true;
  }

  // A credential place named by the command's words, in any folder it may run in.
  std::optional<RiskAssessment> credentialWords(const SimpleCommand& simple, const std::vector<Folder>& folders) {
    if (simple.words.empty() && simple.redirections.empty()) return std::nullopt;
    // The line is asked at this level already (the command itself, mostly) and a yes to it needs
    // no limit: what the words name would not change that, so the file system is spared the
    // lookups. A line asked only for its writes outside still runs with secrets closed unless one
    // is named.
    if (findings_.asksAtLeast(Level::destructive) && findings_.needsNoLimit()) return std::nullopt;
    if (places_ == nullptr) places_ = &CredentialPlaces::current();
    for (const auto& folder : folders) {
      if (!folder.path) continue;  // relative words lead nowhere known
      if (auto risk = classifyCredentialWords(simple.words, simple.redirections, *places_, workspace_, *folder.path,
                                              links_, credentialMemo_)) {
        return risk;
      }
    }
    return std::nullopt;
  }

  // The substitutions in `text`, a part of a line read with `origin`.
  void substitutions(std::string_view text, const std::vector<Folder>& folders, const LineOrigin& origin) {
    for (const auto& substitution : findSubstitutions(text)) {
      LineOrigin inner{.depth = origin.depth + 1,
                       .fedByPipe = substitution.kind == Substitution::Kind::processOutput,
                       .remember = origin.remember};
      if (substitution.kind != Substitution::Kind::arithmetic) {
        line(substitution.body, folders, inner);
      } else if (withinLimits(inner.depth, 0)) {  // its text was counted with the line's
        substitutions(substitution.body, folders, inner);  // only what runs inside it
      }
    }
  }

  // The folders a command runs in: its line's, or where a wrapper or option moves it (then kept
  // in `moved`).
  const std::vector<Folder>& commandFolders(const std::string& name, const PeeledCommand& peeled,
                                            const std::vector<Folder>& folders, HomePath& home,
                                            std::vector<Folder>& moved) {
    if (!peeled.folder && name != "git" && name != "make") return folders;
    std::vector<std::pair<std::string, std::string>> moves;  // the folder word, and who moves there
    if (peeled.folder) moves.emplace_back(*peeled.folder, "env -C");
    if (name == "git" || name == "make") {
      // «git -C dir», «make -C dir»: the command works in that folder. Read among all the
      // arguments, so a -C after git's subcommand moves it too.
      OptionReader reader(optionSpec(name), peeled.words, 1);
      while (auto argument = reader.next()) {
        if (argument->value && (argument->letter == 'C' || argument->longName == "directory")) {
          moves.emplace_back(*argument->value, name + (argument->letter != 0 ? " -C" : " --directory"));
        }
      }
    }
    if (moves.empty()) return folders;
    for (Folder folder : folders) {
      for (const auto& [word, mover] : moves) {
        if (!folder.path) break;
        if (isUnresolvable(word)) {
          folder = {std::nullopt, mover + " " + word};
        } else {
          folder = followedFolder(resolvePathInFolder(word, *folder.path, home.get()));
        }
      }
      if (std::find(moved.begin(), moved.end(), folder) == moved.end()) moved.push_back(std::move(folder));
    }
    return moved;
  }

  // Returns the folders a wrapper or option moved the command to; none when it runs where the line does.
  std::vector<Folder> command(const PeeledCommand& peeled, std::string_view raw,
                              const std::vector<Redirection>& redirections, const std::vector<Folder>& folders,
                              const Origin& origin) {
    HomePath home;  // read afresh for each part
    auto choosesPrograms = [](std::string_view name) { return tables::isProgramChoosingVariable(name); };
    bool programsChosen = std::any_of(peeled.assignedNames.begin(), peeled.assignedNames.end(), choosesPrograms);
    const bool globIgnore = std::find(peeled.assignedNames.begin(), peeled.assignedNames.end(), "GLOBIGNORE") !=
                            peeled.assignedNames.end();
    if (peeled.words.empty()) {
      // «PATH=.:$PATH» alone changes where every later command on the line comes from.
      programsChosenForLine_ = programsChosenForLine_ || programsChosen;
      settings_.command({}, peeled.assignments);
      variableCommands(settings_.lastExported(), folders, origin);
      // «GLOBIGNORE=x» alone makes every later glob match dot names.
      dotNames_ = dotNames_ || globIgnore;
      redirectionsAlone(raw, redirections, folders, home);
      return {};
    }
    const auto& words = peeled.words;
    const std::string name = commandName(words.front());
    if (name == "export" || name == "declare" || name == "typeset" || name == "readonly" || name == "local") {
      for (size_t i = 1; i < words.size(); ++i) {
        if (choosesPrograms(std::string_view(words[i]).substr(0, words[i].find('=')))) programsChosenForLine_ = true;
      }
    }
    programsChosen = programsChosen || programsChosenForLine_;
    // The variables the command is given that matter one by one: its own, and the few of the
    // line's environment that name a place or hold git settings (the rest count as a whole).
    std::vector<std::string> environment = settings_.ofKind(VariableKind::namesPlace);
    std::vector<std::string> gitSettings = settings_.ofKind(VariableKind::gitSettings);
    environment.insert(environment.end(), gitSettings.begin(), gitSettings.end());
    environment.insert(environment.end(), peeled.assignments.begin(), peeled.assignments.end());
    // cd itself changes nothing wherever it runs.
    const bool movesOnly = name == "cd" || name == "pushd" || name == "popd";
    std::optional<Classification> verdict;
    std::vector<Folder> moved;
    std::optional<Classification> anywhere;  // the rules' verdict when no rule resolved a word
    for (const auto& folder : commandFolders(name, peeled, folders, home, moved)) {
      const std::string& where = folder.path ? *folder.path : workspace_;
      auto part = makePart(words, raw, redirections, workspace_, where, allowRules_, denyRules_, home);
      part.links = &links_;
      part.dotNames = dotNames_;
      part.madeLinks = &madeLinks_;
      if (programsChosen) part.plainName = false;
      Classification here = anywhere ? *anywhere : classify(part);
      if (!part.resolvedAWord) anywhere = here;
      if (!peeled.argumentsFromInput.empty() && !lets(here)) {
        here = higher(here, Classification::alwaysAsk(Level::destructive,
                                                      "Takes its targets from standard input (" +
                                                          peeled.argumentsFromInput + " " + part.name +
                                                          ") — cannot verify they stay inside the workspace."));
      }
      if (!movesOnly) here = judgedWhereItRuns(here, folder, part);
      here = judgedWithVariables(here, part, environment, settings_.unclassedName());
      if (!settings_.wordsReadDifferently().empty()) {
        here = higher(here, Classification::alwaysAsk(Level::destructive,
                                                      "The shell was told to read its words differently (" +
                                                          settings_.wordsReadDifferently() +
                                                          ") — cannot verify what this command runs."));
      }
      verdict = verdict ? higher(*verdict, here) : here;
    }
    if (!verdict) {  // no folder to run in: cannot happen, but the walker must still rule
      verdict = Classification::alwaysAsk(Level::destructive, "Runs in a folder only known at run time.");
    }
    findings_.add(*verdict, words, origin.remember);
    settings_.command(words, peeled.assignments);
    linksMade(name, words, folders, home);
    dotNames_ = dotNames_ || widensGlobs(name, words) || globIgnore;
    downloads(name, words, redirections, folders, home);
    // Own variables are run by this command; exported ones by every later command, read once here.
    variableCommands(peeled.assignments, folders, origin);
    variableCommands(settings_.lastExported(), folders, origin);
    if (name == "git" && !gitSettings.empty()) gitSettingLines(environment, folders, origin);
    inner(name, peeled, redirections, folders, origin);
    return moved;
  }

  // A command's variables: one it is given that names a place is judged as a write there, one
  // the gate has never classed keeps it from running unasked.
  static Classification judgedWithVariables(const Classification& here, const Part& part,
                                            const std::vector<std::string>& environment,
                                            std::string_view exportedUnclassed) {
    Classification judged = here;
    if (!exportedUnclassed.empty() && lets(judged)) {
      judged = Classification::approvable("`" + std::string(exportedUnclassed) + "` is exported for `" + part.name +
                                          "` — not a variable known to be harmless.");
    }
    bool writesInside = false;
    for (const auto& word : environment) {
      auto assignment = readAssignment(word);
      if (!assignment) continue;
      const std::string name(assignment->name);
      switch (variableKind(assignment->name)) {
        case VariableKind::harmless:
        case VariableKind::choosesPrograms:  // the command is then judged as an unknown program
        case VariableKind::runsCommand:      // judged as the command line it runs
        case VariableKind::expandedLater:    // its substitutions are judged where it is set
          break;
        case VariableKind::gitSettings:
          if (lets(judged)) {
            judged = Classification::approvable("Sets git's configuration through the environment (" + name + ").");
          }
          break;
        case VariableKind::namesPlace: {
          if (!valueNamesPlace(assignment->name, assignment->value)) break;
          const auto [where, path] = part.judge(assignment->value);
          if (where == Part::Where::runTime) {
            judged = higher(judged, Classification::alwaysAsk(Level::destructive,
                                                              name + " names a place only known at run time (" + path +
                                                                  ") — cannot verify it stays inside the workspace."));
          } else if (where == Part::Where::inside) {
            writesInside = true;
            // The same checks as any write: «GIT_TRACE=.velta/audit.jsonl git status».
            if (auto further = classifyWriteInside(part, path)) judged = higher(judged, *further);
          } else if (where != Part::Where::nothing) {
            judged = higher(judged, Classification::alwaysAsk(Level::destructive,
                                                              name + " names a place outside the task workspace (" +
                                                                  path + ") that " + part.name + " may write."));
          }
          break;
        }
        case VariableKind::other:
          if (lets(judged)) {
            judged = Classification::approvable("Sets `" + name + "` for `" + part.name +
                                                "` — not a variable known to be harmless.");
          }
          break;
      }
    }
    if (writesInside && judged.kind == Classification::Case::readOnly) {
      return Classification::workspaceScoped("Writes a file inside the workspace.");
    }
    return judged;
  }

  // The command lines a command's variables run: «GIT_SSH_COMMAND='…' git fetch» runs it, and
  // git settings given through the environment run what a «git -c» of them would. The list is a
  // copy: a line walked here may change the settings it came from (an export inside a value
  // clears the last exported list).
  void variableCommands(std::vector<std::string> assignments, const std::vector<Folder>& folders,
                        const Origin& origin) {
    bool settings = false;
    for (const auto& word : assignments) {
      auto assignment = readAssignment(word);
      if (!assignment) continue;
      // An exported value is in the environment of the commands its own line runs too.
      if (std::find(walkingVariables_.begin(), walkingVariables_.end(), word) != walkingVariables_.end()) continue;
      walkingVariables_.push_back(word);
      struct Done {
        std::vector<std::string>& list;
        ~Done() { list.pop_back(); }
      } done{walkingVariables_};
      VariableKind kind = variableKind(assignment->name);
      if (kind == VariableKind::runsCommand && !assignment->value.empty()) {
        line(commandOfValue(assignment->name, assignment->value), folders, origin.nestedLine());
      }
      // «PS4='$(…)'; set -x»: the shell runs the substitutions when it shows the prompt.
      if (kind == VariableKind::expandedLater) {
        substitutions(assignment->value, folders, {.depth = origin.depth + 1, .remember = false});
      }
      // «BASH_ENV=<(echo '…') bash -c :»: the shell first runs what the substitution prints.
      if ((assignment->name == "BASH_ENV" || assignment->name == "ENV") && assignment->value.starts_with("<(") &&
          assignment->value.ends_with(')')) {
        std::string_view body = assignment->value.substr(2, assignment->value.size() - 3);
        SimpleCommand printer = scanSimpleCommand(body);
        if (auto text = printedText(printer.words, printer.redirections, std::nullopt)) {
          line(*text, folders, origin.nestedLine());
        } else {
          findings_.merge({Level::destructive, "Runs a script it cannot read (" + std::string(assignment->name) +
                                                   "=" + std::string(assignment->value) + ")."});
        }
      }
      settings = settings || kind == VariableKind::gitSettings;
    }
    if (settings) gitSettingLines(assignments, folders, origin);
  }

  // git settings given through the environment run what a «git -c» of them would.
  void gitSettingLines(const std::vector<std::string>& assignments, const std::vector<Folder>& folders,
                       const Origin& origin) {
    // The same settings are read once, but settings a value of theirs sets are read too: a
    // GIT_CONFIG_VALUE that is itself a line setting git's command runs that command.
    if (std::find(walkingGitSettings_.begin(), walkingGitSettings_.end(), assignments) != walkingGitSettings_.end()) {
      return;
    }
    walkingGitSettings_.push_back(assignments);
    struct Done {
      std::vector<std::vector<std::string>>& list;
      ~Done() { list.pop_back(); }
    } done{walkingGitSettings_};
    std::string reason;
    for (const auto& text : gitSettingCommands(assignments, &reason)) line(text, folders, origin.nestedLine());
    if (!reason.empty()) findings_.merge({Level::destructive, reason});
  }

  // A cd to a relative name searches CDPATH first, as bash does: it lands in the first folder
  // of CDPATH that holds the name, and only then in the current folder.
  std::optional<FolderChange> throughCdPath(std::optional<FolderChange> change, const PeeledCommand& peeled,
                                            const std::vector<Folder>& folders, HomePath& home) const {
    if (!change || (change->kind != FolderChange::Kind::moveTo && change->kind != FolderChange::Kind::push)) {
      return change;
    }
    const std::string& word = change->word;
    if (word.empty() || word.starts_with('/') || word.starts_with('~') || word == "." || word == ".." ||
        word.starts_with("./") || word.starts_with("../")) {
      return change;
    }
    std::optional<std::string> cdPath = settings_.cdPath(peeled.assignments);
    if (!cdPath || cdPath->empty()) return change;
    if (isUnresolvable(*cdPath)) {
      return FolderChange{.kind = FolderChange::Kind::unknown, .cause = "cd through CDPATH=" + *cdPath};
    }
    const std::string& from = !folders.empty() && folders.front().path ? *folders.front().path : workspace_;
    size_t at = 0;
    while (at <= cdPath->size()) {
      size_t end = std::min(cdPath->find(':', at), cdPath->size());
      std::string entry = cdPath->substr(at, end - at);
      at = end + 1;
      if (entry.empty() || entry == ".") return change;  // the current folder comes first here
      std::string candidate = resolvePathInFolder(entry + "/" + word, from, home.get());
      std::error_code error;
      if (std::filesystem::is_directory(candidate, error)) {
        change->word = candidate;
        return change;
      }
    }
    return change;
  }

  // The verdict on a command that runs in `folder`: one that writes or changes something there
  // is asked when the folder is unknown or outside the workspace.
  static Classification judgedWhereItRuns(const Classification& here, const Folder& folder, const Part& part) {
    if (!folder.path && here.kind != Classification::Case::readOnly) {
      // Even a write judged inside the workspace («echo x > y») lands who knows where.
      return higher(here, Classification::alwaysAsk(Level::destructive, runsInUnknownFolder(folder.cause)));
    }
    if (!folder.path || lets(here)) return here;
    // Named where its links lead, not by the link's own path inside the workspace.
    if (auto [where, path] = part.judgePath(*folder.path); where != Part::Where::inside) {
      return higher(here, Classification::alwaysAsk(Level::destructive,
                                                    "Runs in a folder outside the task workspace (" + path + ")."));
    }
    return here;
  }

  // Remembers the files a download writes; a later command running one runs remote code.
  void downloads(const std::string& name, const std::vector<std::string>& words,
                 const std::vector<Redirection>& redirections, const std::vector<Folder>& folders, HomePath& home) {
    const std::string& folder = folders.empty() || !folders.front().path ? workspace_ : *folders.front().path;
    for (const auto& word : downloadedFileWords(name, words, redirections)) {
      if (!isUnresolvable(word)) downloaded_.push_back(resolvePathInFolder(word, folder, home.get()));
    }
    if (downloaded_.empty()) return;
    for (const auto& word : runFileWords(name, words)) {
      if (isUnresolvable(word)) continue;
      std::string path = resolvePathInFolder(word, folder, home.get());
      if (std::find(downloaded_.begin(), downloaded_.end(), path) != downloaded_.end()) {
        findings_.merge({Level::destructive, "Runs a downloaded file (" + path + ") — executes remote code."});
        return;
      }
    }
  }

  // A redirection with no command still creates or truncates its target: «> ~/.bashrc».
  void redirectionsAlone(std::string_view raw, const std::vector<Redirection>& redirections,
                         const std::vector<Folder>& folders, HomePath& home) {
    static const std::vector<std::string> kNoCommand{""};
    for (const auto& folder : folders) {
      const std::string& where = folder.path ? *folder.path : workspace_;
      auto part = makePart(kNoCommand, raw, redirections, workspace_, where, allowRules_, denyRules_, home);
      part.links = &links_;
      part.dotNames = dotNames_;
      part.madeLinks = &madeLinks_;
      auto judged = classifyRedirections(part);
      if (judged.verdict) findings_.add(*judged.verdict, kNoCommand, false);
      // The same checks as a command's writes: «exec > .velta/audit.jsonl», «{ …; } > .git/config».
      const Classification none = Classification::readOnly();
      if (auto records = classifyOwnRecords(part, none)) findings_.add(*records, kNoCommand, false);
      if (auto far = classifyFarWrites(part, none)) findings_.add(*far, kNoCommand, false);
      if (!folder.path && judged.allInside) {
        findings_.merge({Level::destructive, runsInUnknownFolder(folder.cause)});
      }
    }
  }

  void inner(const std::string& name, const PeeledCommand& peeled, const std::vector<Redirection>& redirections,
             const std::vector<Folder>& folders, const Origin& origin) {
    InnerCommands found = innerCommands(name, peeled.words);
    for (const auto& text : found.lines) line(text, folders, origin.nestedLine());
    for (const auto& text : optionCommandLines(peeled.words)) line(text, folders, origin.nestedLine());
    for (auto& words : found.commands) {
      static const std::vector<Redirection> kNone;
      // The command sudo or find runs; approving the whole does not remember a rule for it. Its
      // own text is its words: the segment's was searched for fork bombs already.
      size_t size = 0;
      for (const auto& word : words) size += word.size() + 1;
      if (!withinLimits(origin.depth + 1, size)) continue;
      std::string text;
      text.reserve(size);
      for (const auto& word : words) text.append(word).push_back(' ');
      PeeledCommand peeled = peelCommand(std::move(words));
      if (!found.argumentsFromInput.empty()) peeled.argumentsFromInput = found.argumentsFromInput;
      command(peeled, text, kNone, folders, {.depth = origin.depth + 1, .remember = false});
    }
    for (const auto& text : found.codeLines) line(text, folders, {.depth = origin.depth + 1, .remember = false});
    if (found.makefileFromInput || found.cronTableFromInput) {
      // An unreadable table changes nothing: installing it is asked anyway.
      if (auto text = inputText(redirections, origin)) {
        auto commands = found.makefileFromInput ? makefileCommands(*text) : cronTableCommands(*text);
        for (const auto& command : commands) line(command, folders, {.depth = origin.depth + 1, .remember = false});
      }
    }
    if (found.readsCommandsFromInput) {
      commandsFromInput(name, redirections, folders, origin);
    } else if (origin.document && origin.document->expands) {
      substitutions(origin.document->body, folders, {.depth = origin.depth, .remember = origin.remember});
    }
    if (found.downloadRun) findings_.merge(*found.downloadRun);
    if (!found.unreadableScript.empty()) {
      findings_.merge({Level::destructive, "Runs a script it cannot read (" + name + " " + found.unreadableScript +
                                               ") — cannot see what it does."});
    }
  }

  // What a command reads from its input when that can be known: a here-string or here-document,
  // or what the command before it in a pipe only prints. `fromFile` tells an input file apart.
  static std::optional<std::string> inputText(const std::vector<Redirection>& redirections, const Origin& origin,
                                              bool* fromFile = nullptr, std::string* unreadable = nullptr) {
    std::optional<std::string> text;
    bool file = false;
    std::string substitution;  // «< <(cmd)» whose output is not known
    for (const auto& redirection : redirections) {
      if (redirection.kind == Redirection::Kind::hereString) {
        text = redirection.target;
        file = false;
      } else if (redirection.kind == Redirection::Kind::hereDocument) {
        text = origin.document ? std::optional<std::string>(origin.document->body) : std::nullopt;
        file = false;
      } else if (redirection.kind == Redirection::Kind::input) {
        text = printedBySubstitution(redirection.target);  // «< <(echo …)»
        file = !text && !redirection.target.starts_with("<(");  // a script file, like «bash script.sh»
        substitution = !text && !file ? redirection.target : std::string();
      }
    }
    if (unreadable != nullptr) *unreadable = substitution;
    if (!text && !file && origin.fedByPipe && origin.before) {
      const HereDocument* document = origin.before->document;
      text = printedText(origin.before->words, origin.before->redirections,
                         document ? std::optional<std::string>(document->body) : std::nullopt);
    }
    if (fromFile != nullptr) *fromFile = file;
    return text;
  }

  // A shell reading its commands from its input: a redirection decides what that is, else the
  // pipe into it.
  void commandsFromInput(const std::string& name, const std::vector<Redirection>& redirections,
                         const std::vector<Folder>& folders, const Origin& origin) {
    bool fromFile = false;
    std::string unreadable;
    std::optional<std::string> text = inputText(redirections, origin, &fromFile, &unreadable);
    if (!unreadable.empty()) {
      findings_.merge({Level::destructive, "Runs a script it cannot read (" + name + " < " + unreadable +
                                               ") — cannot see what it does."});
    }
    if (!text && !fromFile && unreadable.empty() && origin.fedByPipe) {
      findings_.merge(
          {Level::destructive, "Runs commands read from its input (" + name + ") — cannot see what they do."});
    }
    if (text) line(*text, folders, origin.nestedLine());
  }

  // «SOMETOOL_COMMAND='rm -rf ~' tool»: a variable given to a program the gate does not model may
  // hold a command line it runs; the words before the command are the assignments, env's too.
  void handedInVariables(const std::vector<std::string>& words, const std::vector<std::string>& command,
                         const std::vector<Folder>& folders, const LineOrigin& origin) {
    if (command.empty() || words.size() <= command.size()) return;
    if (!handsOverCommandLines(commandName(command.front()))) return;
    for (size_t i = 0; i + command.size() < words.size(); ++i) {
      size_t equals = words[i].find('=');
      if (equals == std::string::npos || equals == 0) continue;
      for (const auto& text : commandLinesInText(std::string_view(words[i]).substr(equals + 1))) {
        line(text, folders, {.depth = origin.depth + 1, .remember = false});
      }
    }
  }

  // «shopt -s dotglob», «export GLOBIGNORE=…», «declare GLOBIGNORE=…»: later globs match dot names.
  static bool widensGlobs(const std::string& name, const std::vector<std::string>& words) {
    if (name == "shopt") {
      const ReadArguments read = readArguments(optionSpec(name), std::span(words).subspan(1));  // «-qs» holds -s
      return read.has("s", "") && std::find(read.operands.begin(), read.operands.end(), "dotglob") != read.operands.end();
    }
    return (name == "export" || name == "declare" || name == "typeset" || name == "readonly" || name == "local") &&
           std::any_of(words.begin() + 1, words.end(), [](const auto& w) { return w.starts_with("GLOBIGNORE"); });
  }

  // A link made on the line: later writes through its name land where it leads. ln, cp -s and
  // cp -l, and link make them; the name is the destination, or the target's name inside it.
  void linksMade(const std::string& name, const std::vector<std::string>& words, const std::vector<Folder>& folders,
                 HomePath& home) {
    if (name != "ln" && name != "cp" && name != "link") return;
    std::span<const std::string> args(words.begin() + 1, words.end());
    const ReadArguments read = readArguments(optionSpec(name), args);
    const bool symbolic = read.has("s", " symbolic symbolic-link ");
    const bool linking = name != "cp" || read.has("sl", " link symbolic-link ");
    if (!linking || (name == "link" && args.size() != 2)) return;
    Transfer transfer = name == "link" ? Transfer{{args[0]}, args[1]} : transferOperands(name, args);
    for (const auto& folder : folders) {
      if (!folder.path) continue;
      std::optional<std::string> destination;
      if (transfer.destination) {
        if (isUnresolvable(*transfer.destination)) continue;
        destination = resolvePathInFolder(*transfer.destination, *folder.path, home.get());
      }
      bool intoFolder = !destination || transfer.sources.size() > 1 || transfer.destination->ends_with('/');
      std::error_code error;
      if (destination && !intoFolder) intoFolder = std::filesystem::is_directory(*destination, error);
      for (const auto& source : transfer.sources) {
        if (isUnresolvable(source)) continue;
        std::string base = source.substr(source.rfind('/') + 1);
        std::string linkName = destination ? *destination : *folder.path;
        if (intoFolder) appendComponent(linkName, base);
        std::string linkFolder = linkName.substr(0, std::max<size_t>(linkName.rfind('/'), 1));
        // A symbolic link's relative target counts from the link's folder, a hard link's from here.
        std::string target = resolvePathInFolder(source, symbolic ? linkFolder : *folder.path, home.get());
        madeLinks_.links.emplace_back(std::move(linkName), std::move(target));
      }
    }
  }

  std::string workspace_;
  MadeLinks madeLinks_;
  bool dotNames_ = false;
  WorkspaceLinks links_;
  size_t budget_;
  const std::vector<StoredPolicyRule>& allowRules_;
  const std::vector<StoredPolicyRule>& denyRules_;
  Findings findings_;
  std::vector<std::string> downloaded_;  // files written by downloads earlier on the line
  const CredentialPlaces::Places* places_ = nullptr;  // looked up on first use
  CredentialMemo credentialMemo_;
  bool programsChosenForLine_ = false;   // an earlier assignment chose where programs come from
  ShellSettings settings_;               // what earlier commands on the line exported or set
  std::vector<std::string> walkingVariables_;  // the variable values whose command lines are being read
  std::vector<std::vector<std::string>> walkingGitSettings_;  // git settings from the environment being read
};

}  // namespace

Analysis walkCommandLine(std::string_view command, std::string_view workspace, size_t budget,
                         const std::vector<StoredPolicyRule>& allowRules,
                         const std::vector<StoredPolicyRule>& denyRules) {
  UserLookupScope users;  // each «~name» of the line looked up once
  RealPathScope realPaths;  // each folder and link the line's paths pass looked up once
  Walker walker(workspace, budget, allowRules, denyRules);
  walker.line(command, {Folder{std::string(workspace), {}}}, LineOrigin{});
  return std::move(walker).result();
}

}  // namespace velta::ShellCommandAnalyzer::detail
