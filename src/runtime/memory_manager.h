// MemoryManager: a run's memory duties. It estimates tokens, decides when the history is full
// enough to compact and compacts it (one non-streamed summarizing request through the run's
// provider client, or a mechanical digest when that fails), offloads over-long tool outputs to
// <workspace>/.velta/outputs/ leaving a stub, and owns the workspace's MEMORY.md.
//
// Thread rule: one per run, used from the agent loop's context only, one call at a time; the
// file work is synchronous on the caller's thread. Nothing here throws: failed writes leave the
// output whole or the memory file absent, and a failed summary becomes the digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_step.h"
#include "model/ai_model.h"
#include "model/provider_client.h"
#include "model/tool_types.h"
#include "runtime/agent_configuration.h"
#include "runtime/compaction_record.h"
#include "runtime/history.h"

namespace velta {

class MemoryManager {
 public:
  struct CompactionOutcome {
    std::vector<HistoryEntry> entries;  // the new history
    CompactionRecord record;
  };

  // `outputsDirectory` is <workspaceRoot>/.velta/outputs. Touches no file.
  MemoryManager(std::filesystem::path workspaceRoot, std::filesystem::path outputsDirectory,
                MemoryConfiguration configuration);

  const MemoryConfiguration& configuration() const { return configuration_; }
  // The step of the last compaction; 0 until one happens.
  int64_t lastCompactionStep() const { return lastCompactionStep_; }
  // The input tokens the provider reported for the latest turn; kept by the loop.
  std::optional<int64_t> lastReportedInputTokens() const { return lastReportedInputTokens_; }
  void setLastReportedInputTokens(std::optional<int64_t> tokens) { lastReportedInputTokens_ = tokens; }

  static int64_t estimateTokens(const Message& message) { return estimateMessageTokens(message); }
  static int64_t estimateFixedTokens(std::string_view systemPrompt, const std::vector<ToolSpec>& toolSpecs) {
    return velta::estimateFixedTokens(systemPrompt, toolSpecs);
  }

  // The trigger checked before step `stepIndex`: a context window of at least 1; the larger of
  // (fixed tokens + the history's estimate) and the last reported input tokens reaches the
  // threshold share of the window; at least `minStepsBetweenCompactions` steps finished since
  // the last compaction; and an unpinned entry of a step old enough to summarize exists.
  bool shouldCompact(const History& history, int64_t fixedTokens, int64_t contextWindow, int64_t stepIndex) const;

  // Summarizes the unpinned entries of steps up to currentStep - keepRecentSteps into one
  // checkpoint entry. nullopt (and no change) when there are none. The request goes through
  // `client.complete`; a thrown error, a cancellation or a blank reply gives the digest.
  std::optional<CompactionOutcome> compact(const std::vector<HistoryEntry>& entries,
                                           const std::optional<std::string>& planContext,
                                           const std::vector<AgentStep>& steps, const ProviderClient& client,
                                           const std::string& apiKey, const AIModel& model, int64_t currentStep,
                                           int64_t fixedTokens, std::stop_token stop = {});

  // The entries as the text the summarizer reads; above 60,000 characters its middle is elided.
  static std::string renderMaterial(const std::vector<HistoryEntry>& entries);

  // The fallback summary, built from the step records of steps 1 to `throughStep`.
  static std::string mechanicalSummary(const std::vector<AgentStep>& steps, int64_t throughStep);

  // A result whose content is above offloadThresholdBytes is saved whole to
  // .velta/outputs/step<N>-<tool>-<id>.txt and replaced by its first lines and a stub line that
  // names the file, then the result's notes the head does not show (the model hears how a call
  // ended whatever its size). A name already used in this run gets "-2", "-3", ... before
  // ".txt". When the file cannot be written the result comes back unchanged. What comes back
  // carries no notes: its content holds them.
  ToolResult offloadIfNeeded(const ToolResult& result, int64_t stepIndex, std::string_view toolName);

  // Creates MEMORY.md from its template when nothing of that name exists; failures are ignored.
  void ensureMemoryFile() const;

  // MEMORY.md's text (cut to 16,000 characters with a truncation line), or nullopt when it is
  // missing, unreadable or not UTF-8.
  std::optional<std::string> readMemoryFile() const;

  // The template a new MEMORY.md starts from.
  static std::string_view memoryFileTemplate();

 private:
  // The offload file name for a result, made unique within this run.
  std::string offloadFileName(int64_t stepIndex, std::string_view toolName, std::string_view toolCallID);

  MemoryConfiguration configuration_;
  std::filesystem::path workspaceRoot_;
  std::filesystem::path outputsDirectory_;
  int64_t lastCompactionStep_ = 0;
  std::optional<int64_t> lastReportedInputTokens_;
  std::set<std::string> offloadNames_;  // names already given to this run's outputs
};

}  // namespace velta
