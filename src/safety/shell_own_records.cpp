// Commands that change the workspace's own records in .velta: a redirection, a word the command
// writes, moves or deletes there, or a recursive deletion of a folder that holds it. Reading
// there is left to the other rules.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "safety/command_options.h"
#include "safety/command_tables.h"
#include "safety/own_records.h"
#include "safety/shell_classification.h"
#include "safety/shell_paths.h"
#include "safety/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

// Whether some expansion of a path holding a glob is the folder or lies inside it: each of the
// folder's components is matched as bash matches names (a leading dot only by a dot).
bool patternReaches(std::string_view pattern, std::string_view folder) {
  std::vector<std::string> patternParts;
  eachComponent(pattern, [&](std::string_view part) {
    patternParts.emplace_back(part);
    return true;
  });
  size_t at = 0;
  return eachComponent(folder, [&](std::string_view part) {
    if (at >= patternParts.size()) return false;
    const std::string& glob = patternParts[at++];
    return glob == "**" || ::fnmatch(glob.c_str(), std::string(part).c_str(), FNM_PERIOD) == 0;
  });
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

}  // namespace

std::optional<Classification> classifyOwnRecords(const Part& part) {
  std::vector<std::string> changed;  // what the command writes, moves or deletes
  std::vector<std::string> trees;    // folders it deletes with all they hold
  for (const Redirection& redirection : part.redirections) {
    if (redirection.kind == Redirection::Kind::output) changed.push_back(redirection.target);
  }
  for (std::string& word : writtenPathWords(part.name, part.args())) changed.push_back(std::move(word));
  if (part.name == "rm") {
    const ReadArguments read = readArguments(optionSpec("rm"), part.args());
    for (std::string_view operand : read.operands) changed.emplace_back(operand);
    if (read.has("rR", " recursive ")) trees = changed;
  } else if (part.name == "find" && findChangesFiles(part.args())) {
    trees = findStartPoints(part.args());
  }
  if (changed.empty() && trees.empty()) return std::nullopt;

  std::string folder(part.workspace);
  appendComponent(folder, OwnRecords::kFolderName);
  std::string realFolder;
  if (part.links != nullptr && !part.links->realWorkspace().empty()) {
    realFolder = part.links->realWorkspace();
    appendComponent(realFolder, OwnRecords::kFolderName);
  }
  auto reaches = [&](const Part::Place& place) {
    if (hasGlob(place.path)) {
      return patternReaches(place.path, folder) || (!realFolder.empty() && patternReaches(place.path, realFolder));
    }
    return isInsideFolder(place.path, folder) || isInsideFolder(place.path, realFolder);
  };
  auto holdsIt = [&](const Part::Place& place) {
    return isInsideFolder(folder, place.path) || isInsideFolder(realFolder, place.path);
  };
  for (const std::string& word : changed) {
    if (isUnresolvable(word)) continue;  // asked by the rules that see where it writes
    Part::Place place = part.place(part.resolve(word));
    if (reaches(place)) return Classification::alwaysAsk(RiskAssessment::Level::destructive, OwnRecords::reason(place.path));
  }
  for (const std::string& word : trees) {
    if (isUnresolvable(word)) continue;
    Part::Place place = part.place(part.resolve(word));
    if (!holdsIt(place)) continue;
    if (part.name == "find" && !isInsideFolder(place.path, folder) && !findMayMeet(part.args(), folder)) continue;
    return Classification::alwaysAsk(RiskAssessment::Level::destructive, OwnRecords::reason(folder));
  }
  return std::nullopt;
}

}  // namespace velta::ShellCommandAnalyzer::detail
