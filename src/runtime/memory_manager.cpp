#include "runtime/memory_manager.h"

#include <algorithm>

namespace velta {

MemoryManager::MemoryManager(std::filesystem::path workspaceRoot, std::filesystem::path outputsDirectory,
                             MemoryConfiguration configuration)
    : configuration_(configuration),
      workspaceRoot_(std::move(workspaceRoot)),
      outputsDirectory_(std::move(outputsDirectory)) {}

bool MemoryManager::shouldCompact(const History& history, int64_t fixedTokens, int64_t contextWindow,
                                  int64_t stepIndex) const {
  if (contextWindow < 1) return false;
  int64_t estimate = fixedTokens + history.estimatedTokens();
  int64_t used = std::max(estimate, lastReportedInputTokens_.value_or(0));
  if (configuration_.compactionThreshold * double(contextWindow) > double(used)) return false;
  int64_t finishedSince = stepIndex - 1 - lastCompactionStep_;
  if (finishedSince < configuration_.minStepsBetweenCompactions) return false;
  return history.hasSummarizableEntry(stepIndex - 1 - configuration_.keepRecentSteps);
}

}  // namespace velta
