// The verdict on one part of a command line: stored deny rules, the fork bomb, a command name
// known only at run time, the circuit breakers, the allow sets, and then what only ever raises
// the verdict: reading another process's secrets under /proc, and the part's output redirections.
#include "platform/folders.h"
#include "safety/programs/command_tables.h"
#include "safety/places/own_records.h"
#include "safety/places/process_files.h"
#include "safety/analysis/shell_classification.h"
#include "safety/analysis/shell_fork_bomb.h"
#include "safety/places/shell_paths.h"
#include "safety/analysis/shell_rules.h"

#include <unordered_set>

namespace velta::ShellCommandAnalyzer::detail {

using Level = RiskAssessment::Level;

std::string_view HomePath::get() {
  if (!path_) path_ = standardizePath(homeDirectory().native());
  return *path_;
}

std::string Part::resolve(std::string_view word) const {
  resolvedAWord = true;
  return resolvePathInFolder(word, folder, home.get());
}

std::string_view WorkspaceLinks::realWorkspace() {
  if (!real_) real_ = realLocation(workspace_, &kinds_).value_or(std::string());
  return *real_;
}

std::optional<std::string> MadeLinks::through(std::string_view path) const {
  // The latest link of a name is the one in place.
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    const auto& [name, target] = *link;
    if (path == name) return target;
    if (path.size() > name.size() && path.starts_with(name) && path[name.size()] == '/') {
      return target + std::string(path.substr(name.size()));
    }
  }
  return std::nullopt;
}

namespace {

// Where a resolved path leads: through a link the line made, or one below the workspace, its real
// path; none when the links loop.
std::optional<std::string> locate(std::string_view resolvedPath, std::string_view workspace, WorkspaceLinks* links,
                                  const MadeLinks* made) {
  PathKinds* kinds = links != nullptr ? &links->kinds() : nullptr;
  if (made != nullptr) {
    if (auto through = made->through(resolvedPath)) return locatePath(standardizePath(*through), workspace, kinds);
  }
  // The workspace named by its real path: the links below it are followed there as well.
  if (links != nullptr && !isInsideFolder(resolvedPath, workspace)) {
    const std::string_view real = links->realWorkspace();
    if (!real.empty() && isInsideFolder(resolvedPath, real)) return locatePath(resolvedPath, real, kinds);
  }
  return locatePath(resolvedPath, workspace, kinds);
}

}  // namespace

Judged judgePlace(std::string_view resolvedPath, std::string_view workspace, WorkspaceLinks* links,
                  const MadeLinks* made, Reach reach) {
  std::optional<std::string> located;
  const size_t slash = resolvedPath.rfind('/');
  if (reach == Reach::entry && slash != std::string_view::npos && slash != 0) {
    located = locate(resolvedPath.substr(0, slash), workspace, links, made);
    if (located) located->append(resolvedPath.substr(slash));
  } else {
    located = locate(resolvedPath, workspace, links, made);
  }
  if (!located) return {Where::loops, std::string(resolvedPath)};  // the kernel reaches nothing anyone can vouch for
  std::string path = std::move(*located);
  // A real path (where links led, or a line naming the workspace's own) is compared with the
  // workspace's real one; without links looked up, only where links led.
  const bool in = isInsideFolder(path, workspace) ||
                  (links != nullptr
                       ? isInsideFolder(path, links->realWorkspace())
                       : path != resolvedPath && isInsideFolder(path, realLocation(workspace).value_or("")));
  Where where = in ? Where::inside
                : tables::keepsNothing(path) ? Where::nothing
                : path.starts_with("/dev/") ? Where::device
                : tables::isProtectedPath(path) ? Where::system
                : Where::outside;
  return {where, std::move(path)};
}

Part::Judged Part::judge(std::string_view word, Reach reach) const {
  if (isUnresolvable(word)) return {Where::runTime, std::string(word)};
  return judgePath(resolve(word), reach);
}

Part::Judged Part::judgePath(std::string_view resolvedPath, Reach reach) const {
  return judgePlace(resolvedPath, workspace, links, madeLinks, reach);
}

Part::RecordFolders Part::recordFolders() const {
  RecordFolders folders{std::string(workspace), {}};
  appendComponent(folders.path, OwnRecords::kFolderName);
  if (links != nullptr && !links->realWorkspace().empty()) {
    folders.real = links->realWorkspace();
    appendComponent(folders.real, OwnRecords::kFolderName);
  }
  return folders;
}

bool Part::inRecords(std::string_view path) const {
  const RecordFolders folders = recordFolders();
  return isInsideFolder(path, folders.path) || (!folders.real.empty() && isInsideFolder(path, folders.real));
}

Part makePart(const std::vector<std::string>& words, std::string_view raw,
              const std::vector<Redirection>& redirections, std::string_view workspace, std::string_view folder,
              const std::vector<StoredPolicyRule>& allowRules, const std::vector<StoredPolicyRule>& denyRules,
              HomePath& home) {
  Part part{words, raw, redirections, workspace, folder, nullptr, allowRules, denyRules, home};
  part.name = commandName(words.front());
  std::string unescaped;
  for (char c : words.front()) {
    if (c != '\\') unescaped += c;
  }
  part.plainName = !namesCommandByPath(unescaped);
  return part;
}

namespace {

Classification classifyCommand(const Part& part) {
  if (auto rule = matchDenyRule(part.words, part.denyRules)) {
    return Classification::hardDeny("Matches your deny rule “" + rule->pattern + "”.");
  }
  if (isForkBomb(part.raw)) return Classification::hardDeny("Fork bomb.");
  if (knownOnlyAtRunTime(part.words.front())) {
    return Classification::alwaysAsk(
        Level::destructive, "Runs a command whose name is only known at run time (" + part.words.front() + ").");
  }
  if (auto verdict = classifyCircuitBreakers(part)) return *verdict;
  return classifyAllowSets(part);
}

// A word or input file naming another process's environment, memory or command line: whatever
// the command, it could hand the agent's keys to the model («cat /proc/$PPID/environ»).
std::optional<Classification> classifyProcessSecrets(const Part& part) {
  auto names = [&](std::string_view word) {
    std::string_view last = word.substr(word.rfind('/') + 1);
    if (mayNameProcessSecretFile(last)) return readsProcessSecrets(part.resolve(word), ProcessFileReader::command);
    // A link below the workspace leads there under any name («cat e», e → /proc/1/environ).
    if (word.empty() || word.starts_with('-') || isUnresolvable(word)) return false;
    std::string path = part.resolve(word);
    if (part.links != nullptr && !part.links->kinds().leadsThroughLink(part.workspace, path)) return false;
    auto [where, located] = part.judgePath(path);
    return where != Part::Where::loops && located != path && readsProcessSecrets(located, ProcessFileReader::command);
  };
  auto reads = [&](std::string_view word) {
    size_t equals = word.find('=');  // «--file=/proc/1/environ»
    return names(word) || (equals != std::string_view::npos && names(word.substr(equals + 1)));
  };
  bool found = false;
  std::unordered_set<std::string_view> seen;  // a repeated word is read once
  for (const std::string& word : part.args()) found = found || (seen.insert(word).second && reads(word));
  for (const Redirection& redirection : part.redirections) {
    found = found || (redirection.kind == Redirection::Kind::input && reads(redirection.target));
  }
  if (!found) return std::nullopt;
  return Classification::alwaysAsk(Level::destructive,
                                   "Reads another process's environment, memory or command line under /proc.");
}

}  // namespace

Classification classify(const Part& part) {
  Classification verdict = classifyCommand(part);
  if (auto secrets = classifyProcessSecrets(part)) verdict = Classification(higher(verdict, *secrets));
  const Classification own = verdict;  // what the part's writes are judged by
  if (auto records = classifyOwnRecords(part, own)) verdict = Classification(higher(verdict, *records));
  if (auto named = classifyNamedPaths(part, own)) verdict = Classification(higher(verdict, *named));
  if (auto far = classifyFarWrites(part, own)) verdict = Classification(higher(verdict, *far));
  if (auto followed = classifyFollowedLinks(part)) verdict = Classification(higher(verdict, *followed));
  RedirectionVerdict redirection = classifyRedirections(part);
  if (redirection.verdict) {
    // «tee /tmp/a > /tmp/b»: both places are what a yes lets it write.
    if (!verdict.writesOutside.empty() && !redirection.verdict->writesOutside.empty()) {
      for (const std::string& place : redirection.verdict->writesOutside) verdict.writesOutside.push_back(place);
      return verdict;
    }
    return higher(verdict, *redirection.verdict);
  }
  // A write into the workspace by redirection only vouches for a command that is harmless
  // itself: «python3 x.py > out.txt» is judged as «python3 x.py».
  if (redirection.allInside && (verdict.kind == Classification::Case::readOnly ||
                                verdict.kind == Classification::Case::remembered)) {
    return Classification::workspaceScoped("Writes a file inside the workspace via redirection.");
  }
  return verdict;
}

}  // namespace velta::ShellCommandAnalyzer::detail
