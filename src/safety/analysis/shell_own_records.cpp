// Commands that change the workspace's own records in .velta: a redirection, a word the command
// writes, moves or deletes there, a recursive deletion of a folder that holds it, or a change of
// the mode, owner or access list of a folder that holds it (the program then cannot walk to its
// records). Reading there is left to the other rules.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/places/own_records.h"
#include "safety/analysis/shell_classification.h"
#include "safety/places/shell_paths.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

// Whether some expansion of a path holding a glob is the folder or lies inside it: each of the
// folder's components is matched as bash matches names (a leading dot only by a dot).
bool patternReaches(std::string_view pattern, std::string_view folder, bool dotNames) {
  std::vector<std::string> patternParts;
  eachComponent(pattern, [&](std::string_view part) {
    patternParts.emplace_back(part);
    return true;
  });
  size_t at = 0;
  return eachComponent(folder, [&](std::string_view part) {
    if (at >= patternParts.size()) return false;
    const std::string& glob = patternParts[at++];
    return glob == "**" || ::fnmatch(glob.c_str(), std::string(part).c_str(), dotNames ? 0 : FNM_PERIOD) == 0;
  });
}

// Whether some expansion of a path holding a glob is the folder or a folder above it.
bool patternHolds(std::string_view pattern, std::string_view folder, bool dotNames) {
  std::vector<std::string> folderParts;
  eachComponent(folder, [&](std::string_view part) {
    folderParts.emplace_back(part);
    return true;
  });
  size_t at = 0;
  return eachComponent(pattern, [&](std::string_view glob) {
    if (at >= folderParts.size()) return false;
    const std::string& part = folderParts[at++];
    return glob == "**" || ::fnmatch(std::string(glob).c_str(), part.c_str(), dotNames ? 0 : FNM_PERIOD) == 0;
  });
}

// The paths whose mode, owner or access list the part changes. Such a change of a folder above
// the records takes them away as surely as a write into them: «chmod 000 .» leaves the program
// no way through the workspace.
std::vector<std::string> attributeChanges(const Part& part) {
  std::vector<std::string> out;
  if (part.name == "chmod" || part.name == "chown" || part.name == "chgrp") {
    return writtenPathWords(part.name, part.args());
  }
  if (part.name != "setfacl") return out;
  for (std::string_view operand : readArguments(optionSpec("setfacl"), part.args()).operands) out.emplace_back(operand);
  return out;
}

// find deletes or changes what it meets below its start points.
bool findChangesFiles(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-delete") return true;
    if (tables::isFindCommandOption(args[i]) && i + 1 < args.size() &&
        tables::isFindDestructiveCommand(commandName(args[i + 1]))) {
      return true;
    }
  }
  return false;
}

// Whether a find whose walk reaches `folder` may act on something in it: its name tests may
// match a name found there (at most kMostNames are read), and it has no other test that could.
bool findMayMeet(std::span<const std::string> args, const std::string& folder) {
  constexpr size_t kMostNames = 1000;
  std::vector<std::string> patterns;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "!" || arg == "-not" || arg == "-path" || arg == "-ipath" || arg == "-wholename" ||
        arg == "-iwholename" || arg == "-regex" || arg == "-iregex") {
      return true;  // a test that need not name the files
    }
    if ((arg == "-name" || arg == "-iname") && i + 1 < args.size()) patterns.push_back(args[++i]);
  }
  if (patterns.empty()) return true;
  auto matches = [&](const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0; });
  };
  if (matches(std::string(OwnRecords::kFolderName))) return true;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(folder, error);
  for (size_t seen = 0; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    if (++seen > kMostNames || matches(walk->path().filename().string())) return true;
  }
  return false;
}

// The folders a git command sweeps with all they hold: «git rm -r» its pathspecs, «git clean»
// (unless it only shows) its pathspecs or the folder it runs in, «git stash» with untracked
// files the whole work tree.
std::vector<std::string> gitSweeps(const Part& part) {
  std::vector<std::string> out;
  auto args = part.args();
  size_t sub = gitSubcommandIndex(args);
  if (part.name != "git" || sub >= args.size()) return out;
  const std::string& subcommand = args[sub];
  if (subcommand != "rm" && subcommand != "clean" && subcommand != "stash") return out;
  std::vector<std::string> pathspecs;
  bool recursive = false, dryRun = false, untracked = false, indexOnly = false;
  OptionReader reader(optionSpec("git " + subcommand), args, sub + 1);
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::operand) pathspecs.emplace_back(argument->word);
    if (!argument->isOption()) continue;
    recursive = recursive || argument->letter == 'r';
    dryRun = dryRun || argument->letter == 'n' || argument->longName == "dry-run";
    untracked = untracked || argument->letter == 'u' || argument->letter == 'a' ||
                argument->longName == "include-untracked" || argument->longName == "all";
    indexOnly = indexOnly || argument->longName == "cached";  // «git rm --cached» leaves the files
  }
  if (subcommand == "rm" && recursive && !indexOnly) return pathspecs;
  if (subcommand == "clean" && !dryRun) return pathspecs.empty() ? std::vector<std::string>{"."} : pathspecs;
  if (subcommand == "stash" && untracked) out.emplace_back(part.workspace);
  return out;
}

// tar --remove-files deletes what it has archived.
bool tarRemoves(std::span<const std::string> args) {
  return readArguments(optionSpec("tar"), args).has("", " remove-files ");
}

}  // namespace

std::optional<Classification> classifyOwnRecords(const Part& part, const Classification& verdict) {
  std::vector<std::string> changed = writtenWords(part, verdict);  // what it writes, moves or deletes
  std::vector<std::string> trees;  // folders it deletes with all they hold
  if (part.name == "tar" && tarRemoves(part.args())) {
    for (std::string_view operand : readArguments(optionSpec("tar"), part.args()).operands) {
      trees.emplace_back(operand);
      changed.emplace_back(operand);
    }
  }
  for (std::string& word : gitSweeps(part)) trees.push_back(std::move(word));
  const std::vector<std::string> attributed = attributeChanges(part);  // also among `changed`
  if (part.name == "rm") {
    const ReadArguments read = readArguments(optionSpec("rm"), part.args());
    for (std::string_view operand : read.operands) changed.emplace_back(operand);
    if (read.has("rR", " recursive ")) trees.insert(trees.end(), changed.begin(), changed.end());
  } else if (part.name == "find" && findChangesFiles(part.args())) {
    for (std::string& start : findStartPoints(part.args())) trees.push_back(std::move(start));
  }
  if (changed.empty() && trees.empty() && attributed.empty()) return std::nullopt;

  const Part::RecordFolders records = part.recordFolders();
  const std::string& folder = records.path;
  const std::string& realFolder = records.real;
  auto reaches = [&](const std::string& path) {
    if (hasGlob(path)) {
      return patternReaches(path, folder, part.dotNames) ||
             (!realFolder.empty() && patternReaches(path, realFolder, part.dotNames));
    }
    return part.inRecords(path);
  };
  auto holdsIt = [&](const std::string& path) {
    if (hasGlob(path)) return reaches(path);  // «rm -r *» after «shopt -s dotglob»
    return isInsideFolder(folder, path) || isInsideFolder(realFolder, path);
  };
  // A value known only at run time is asked by the rules that see where it writes.
  for (const std::string& word : changed) {
    auto [where, path] = part.judge(word);
    if (where != Part::Where::runTime && reaches(path)) {
      return Classification::alwaysAsk(RiskAssessment::Level::destructive, OwnRecords::reason(path));
    }
  }
  for (const std::string& word : trees) {
    auto [where, path] = part.judge(word);
    if (where == Part::Where::runTime || !holdsIt(path)) continue;
    if (part.name == "find" && !part.inRecords(path) && !findMayMeet(part.args(), folder)) continue;
    return Classification::alwaysAsk(RiskAssessment::Level::destructive, OwnRecords::reason(folder));
  }
  for (const std::string& word : attributed) {
    auto [where, path] = part.judge(word);
    if (where == Part::Where::runTime) continue;
    const bool above = hasGlob(path) ? patternHolds(path, folder, part.dotNames) ||
                                           (!realFolder.empty() && patternHolds(path, realFolder, part.dotNames))
                                     : holdsIt(path);
    if (above) return Classification::alwaysAsk(RiskAssessment::Level::destructive, OwnRecords::reason(path));
  }
  return std::nullopt;
}

}  // namespace velta::ShellCommandAnalyzer::detail
