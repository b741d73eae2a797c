/*
 * Turns one command line into an Analysis. A fork bomb is refused at once; any other line goes to
 * walkCommandLine() with the standardised workspace folder and a byte budget for nested lines.
 * classifyDownloadPipe() judges a pipeline as a whole, because a download feeding an interpreter
 * shows only across its segments. The limits flag is process-wide state, which analyze() does not
 * read itself.
 */
#include "safety/analysis/shell_analyzer.h"

#include <algorithm>
#include <atomic>

#include "safety/programs/command_tables.h"
#include "safety/analysis/shell_classification.h"
#include "safety/analysis/shell_fork_bomb.h"
#include "safety/shell/shell_lexer.h"
#include "safety/places/shell_paths.h"
#include "safety/analysis/shell_walker.h"
#include "safety/shell/shell_words.h"
#include "safety/analysis/shell_wrappers.h"

namespace velta::ShellCommandAnalyzer {

namespace detail {

std::optional<RiskAssessment> classifyDownloadPipe(const Pipeline& pipeline) {
  if (pipeline.segments.size() < 2) return std::nullopt;
  bool downloaded = false;
  for (const auto& segment : pipeline.segments) {
    auto words = peelCommand(scanSimpleCommand(segment).words).words;
    // front() needs a word; a segment without one leaves `downloaded` as it was.
    if (words.empty()) continue;
    std::string command = commandName(words.front());  // «/usr/bin/curl» counts as curl
    if (tables::isDownloadCommand(command)) {
      // Stays set for the later segments, so order counts but adjacency does not: download |
      // filter | interpreter is caught too.
      downloaded = true;
    } else if (downloaded && tables::isInterpreter(command)) {
      return RiskAssessment{RiskAssessment::Level::destructive,
                            "Pipes a network download directly into " + command + " — executes remote code."};
    }
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

// Nested command lines are read through at most this many bytes for each byte of the line.
constexpr size_t kNestedBytesPerByte = 4;
// The floor decides below 16384 bytes; a 20000-byte line gets 80000.
constexpr size_t kNestedBytesAtLeast = 64 * 1024;

}  // namespace

namespace {
// Atomic because analyses on any thread may read it while it is set.
std::atomic<bool> heldByKernel{false};
}  // namespace

void setLimitsHeld(bool held) { heldByKernel = held; }
bool limitsHeld() { return heldByKernel; }

Analysis analyze(std::string_view command, const std::filesystem::path& workspace,
                 const std::vector<StoredPolicyRule>& allowRules,
                 const std::vector<StoredPolicyRule>& denyRules) {
  if (isForkBomb(command)) {
    Analysis analysis;
    analysis.hardDenyReason = "Fork bomb.";
    analysis.allRunnableUnprompted = false;
    analysis.risk = {RiskAssessment::Level::destructive, "Fork bomb."};
    return analysis;
  }
  const std::string folder = standardizedFolder(workspace);
  const size_t budget = std::max(command.size() * kNestedBytesPerByte, kNestedBytesAtLeast);
  return detail::walkCommandLine(command, folder, budget, allowRules, denyRules);
}

}  // namespace velta::ShellCommandAnalyzer
