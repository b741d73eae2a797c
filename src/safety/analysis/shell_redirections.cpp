// The output redirections of a part: every target is judged, and the part takes the highest
// verdict among them.
#include "safety/programs/command_tables.h"
#include "safety/analysis/shell_classification.h"
#include "safety/places/shell_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;

// The verdict on one target, or none when it lies inside the workspace or writes nowhere.
std::optional<Classification> classifyTarget(const Part& part, const std::string& target, bool& inside) {
  using Where = Part::Where;
  // A verdict and its reason are about where the kernel would write, through every link.
  auto [where, path] = part.judge(target);
  switch (where) {
    case Where::inside: inside = true; return std::nullopt;
    case Where::nothing: return std::nullopt;  // «> /dev/null» writes nothing that stays
    case Where::runTime:
      return Classification::alwaysAsk(Level::destructive, "Redirects output to a variable-based path (" + path +
                                                               ") — cannot verify it stays inside the workspace.");
    case Where::loops:
      return Classification::alwaysAsk(Level::destructive, "Redirects output through a loop of symbolic links (" +
                                                               path + ") — cannot verify it stays inside the workspace.");
    case Where::device:
      return Classification::alwaysAsk(Level::destructive, "Redirects output to a device (" + path + ").");
    case Where::system:
      return Classification::alwaysAsk(Level::destructive, "Redirects output into a protected system path (" + path + ").");
    case Where::outside: break;
  }
  if (path.starts_with("/System/")) return Classification::hardDeny("Redirects output into /System.");
  return Classification::writingOutside("Redirects output to a file outside the task workspace (" + path + ").", path);
}

}  // namespace

RedirectionVerdict classifyRedirections(const Part& part) {
  RedirectionVerdict result;
  bool anyOutput = false;
  bool allInside = true;
  for (const auto& redirection : part.redirections) {
    if (redirection.kind != Redirection::Kind::output) continue;
    anyOutput = true;
    bool inside = false;
    auto verdict = classifyTarget(part, redirection.target, inside);
    allInside = allInside && inside;
    if (!verdict) continue;
    // Two files written outside: a yes lets both be written, and nothing else.
    if (result.verdict && !result.verdict->writesOutside.empty() && !verdict->writesOutside.empty()) {
      result.verdict->writesOutside.push_back(verdict->writesOutside.front());
      continue;
    }
    result.verdict = result.verdict ? higher(*result.verdict, *verdict) : *verdict;
  }
  result.allInside = anyOutput && allInside;
  return result;
}

}  // namespace velta::ShellCommandAnalyzer::detail
