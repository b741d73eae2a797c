/*
 * Estimates token counts from text length and holds a run's history together with figures derived
 * from it. Both append and replace pass each entry through track, which keeps the per-entry
 * estimates, their total and the oldest unpinned step in line with the entries. Questions about
 * size or about what can be summarized thus need no rescan.
 */
#include "runtime/history.h"

#include <algorithm>

#include "platform/text.h"

namespace velta {

namespace {

// Most tool output is ASCII, where every byte is one character except a CR LF pair; counting
// that directly spares the full segmentation.
int64_t characterCount(std::string_view text) {
  // "a\r\nb" is 4 bytes but 3 characters. The first non-ASCII byte hands the whole text to
  // graphemeCount.
  int64_t pairs = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return int64_t(graphemeCount(text));
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++pairs;
  }
  return int64_t(text.size()) - pairs;
}

}  // namespace

// Rounds down but never to 0 for non-empty text: 3 characters give 1, 11 give 2.
int64_t quarterLength(std::string_view text) {
  if (text.empty()) return 0;
  return std::max<int64_t>(1, characterCount(text) / 4);
}

// Each message, call and result adds a flat 8, so a message of 11 characters costs 8 + 2 = 10.
int64_t estimateMessageTokens(const Message& message) {
  int64_t tokens = 8 + quarterLength(message.text);
  if (message.reasoning) tokens += quarterLength(*message.reasoning);
  if (message.toolCalls) {
    for (const auto& call : *message.toolCalls) tokens += 8 + quarterLength(call.name) + quarterLength(call.argumentsJSON);
  }
  if (message.toolResults) {
    for (const auto& result : *message.toolResults) tokens += 8 + quarterLength(result.content);
  }
  return tokens;
}

int64_t estimateFixedTokens(std::string_view systemPrompt, const std::vector<ToolSpec>& toolSpecs) {
  int64_t tokens = quarterLength(systemPrompt);
  for (const auto& spec : toolSpecs) {
    tokens += quarterLength(spec.name) + quarterLength(spec.description) + quarterLength(spec.parametersJSONSchema);
  }
  return tokens;
}

void History::append(HistoryEntry entry) {
  // Must come before the move, which would leave nothing to measure.
  track(entry);
  entries_.push_back(std::move(entry));
}

void History::replace(std::vector<HistoryEntry> entries) {
  entries_.clear();
  estimates_.clear();
  totalEstimate_ = 0;
  oldestUnpinnedStep_.reset();
  entries_.reserve(entries.size());
  for (auto& entry : entries) append(std::move(entry));
}

std::vector<Message> History::messages() const {
  std::vector<Message> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.message);
  return out;
}

bool History::hasSummarizableEntry(int64_t throughStep) const {
  return oldestUnpinnedStep_ && *oldestUnpinnedStep_ <= throughStep;
}

void History::track(const HistoryEntry& entry) {
  int64_t estimate = estimateMessageTokens(entry.message);
  estimates_.push_back(estimate);
  totalEstimate_ += estimate;
  // Entries below step 1 are ignored here, so they alone never make hasSummarizableEntry true.
  if (!entry.pinned && entry.stepIndex >= 1 && (!oldestUnpinnedStep_ || entry.stepIndex < *oldestUnpinnedStep_)) {
    oldestUnpinnedStep_ = entry.stepIndex;
  }
}

}  // namespace velta
