// The agent loop's conversation: HistoryEntry (one message with its step, pinned and summary
// flags) and History, which keeps every entry's token estimate so that deciding whether to
// compact costs the same at step 500 as at step 5. Token estimates count a quarter of the
// characters (grapheme clusters) of each text.
//
// Thread rule: plain values owned by the agent loop and used from its context only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/message.h"
#include "model/tool_types.h"

namespace velta {

struct HistoryEntry {
  int64_t stepIndex = 0;  // the task message is 0; model steps count from 1
  Message message;
  bool pinned = false;     // never summarized
  bool isSummary = false;  // the entry a compaction put in
};

// 0 for an empty text, else a quarter of its characters (integer division), at least 1.
int64_t quarterLength(std::string_view text);

// 8, plus the quarter-lengths of the text and reasoning, plus per tool call 8 and the
// quarter-lengths of its name and arguments, plus per tool result 8 and its content's.
int64_t estimateMessageTokens(const Message& message);

// The part sent with every request: the system prompt and each tool's name, description and
// schema, by quarter-length.
int64_t estimateFixedTokens(std::string_view systemPrompt, const std::vector<ToolSpec>& toolSpecs);

class History {
 public:
  void append(HistoryEntry entry);
  // Replaces every entry (after a compaction, or at a run's start).
  void replace(std::vector<HistoryEntry> entries);

  const std::vector<HistoryEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  std::vector<Message> messages() const;

  // The sum of the entries' estimates, kept up to date as entries come and go.
  int64_t estimatedTokens() const { return totalEstimate_; }
  int64_t estimateOf(size_t index) const { return estimates_.at(index); }

  // True when an entry that is not pinned has a step index between 1 and `throughStep`.
  bool hasSummarizableEntry(int64_t throughStep) const;

 private:
  void track(const HistoryEntry& entry);

  std::vector<HistoryEntry> entries_;
  std::vector<int64_t> estimates_;  // parallel to entries_
  int64_t totalEstimate_ = 0;
  std::optional<int64_t> oldestUnpinnedStep_;  // the least step index >= 1 of an unpinned entry
};

}  // namespace velta
