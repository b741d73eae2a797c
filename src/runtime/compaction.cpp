// History compaction: the summarizing request, its mechanical fallback and the checkpoint entry.
#include <set>

#include "platform/text.h"
#include "platform/text_parts.h"
#include "runtime/memory_manager.h"

namespace velta {

namespace {

constexpr std::string_view kSummarizerSystemPrompt =
    "You are a precise summarizer inside the Velta Agent memory system. Output only the requested record — no "
    "preamble.";

// The three headings match those mechanicalSummary writes, so a checkpoint has the same shape
// whichever of the two produced its body. The rendered material is appended straight after the
// last line.
constexpr std::string_view kSummarizerInstruction =
    "You compress an autonomous agent's working history into a compact structured record. From the transcript "
    "below, produce EXACTLY these three sections, tersely, preserving concrete values (paths, filenames, commands, "
    "numbers, error messages):\n"
    "\n"
    "Sub-tasks completed:\n"
    "Key facts, paths & decisions:\n"
    "Open issues:\n"
    "\n"
    "TRANSCRIPT:\n";

constexpr std::string_view kDigestNote =
    "\n(Note: the summarization call failed — this is a mechanical digest. Full history: .velta/transcript.json.)";

// Counted in graphemes, not bytes. Head and tail add up to the limit, so they cannot overlap in a
// text that exceeds it: of 100,000 characters the first 20,000 and the last 40,000 stay.
constexpr size_t kMaterialLimit = 60'000;
constexpr size_t kMaterialHead = 20'000;
constexpr size_t kMaterialTail = 40'000;

std::string_view roleName(Message::Role role) {
  switch (role) {
    case Message::Role::system:
      return "system";
    case Message::Role::user:
      return "user";
    case Message::Role::assistant:
      return "assistant";
  }
  return "user";
}

// A user message as the memory system writes it: only role and text.
Message userMessage(std::string text) { return Message(Message::Role::user, std::move(text)); }

// A reply that is blank after trimming counts as a failure too, so the body is never empty.
std::string summaryBody(const ProviderClient& client, const ChatRequest& request, const std::string& apiKey,
                        std::stop_token stop, const std::vector<AgentStep>& steps, int64_t cutOff) {
  try {
    std::string reply = trimWhitespaceAndNewlines(client.complete(request, apiKey, stop).text);
    if (!reply.empty()) return reply;
  } catch (...) {
    // Compaction never fails: any error, cancellation included, falls back to the digest.
  }
  return MemoryManager::mechanicalSummary(steps, cutOff) + std::string(kDigestNote);
}

int64_t estimateAll(const std::vector<HistoryEntry>& entries) {
  int64_t tokens = 0;
  for (const auto& entry : entries) tokens += estimateMessageTokens(entry.message);
  return tokens;
}

}  // namespace

// An entry reads like "[step 3] assistant: text", with its calls and results on indented lines
// below. Arguments and results are shortened one by one before the overall limit applies, so a
// single huge output cannot crowd out the rest.
std::string MemoryManager::renderMaterial(const std::vector<HistoryEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    // Comparing addresses finds the first entry, which works only while the loop variable is a
    // reference.
    if (&entry != &entries.front()) text += '\n';
    text += "[step " + std::to_string(entry.stepIndex) + "] ";
    text += roleName(entry.message.role);
    text += ':';
    if (!entry.message.text.empty()) {
      text += ' ';
      text += entry.message.text;
    }
    if (entry.message.toolCalls) {
      for (const auto& call : *entry.message.toolCalls) {
        text += "\n  → " + call.name + " " + graphemePrefix(call.argumentsJSON, 400);
      }
    }
    if (entry.message.toolResults) {
      for (const auto& result : *entry.message.toolResults) {
        text += "\n  ← [";
        text += result.isError ? "ERROR" : "ok";
        text += "] " + graphemePrefix(result.content, 600);
      }
    }
  }
  if (graphemeCount(text) <= kMaterialLimit) return text;
  return graphemePrefix(text, kMaterialHead) + "\n… [middle elided] …\n" + graphemeSuffix(text, kMaterialTail);
}

// Needs no model, only the recorded steps. Steps outside 1 to throughStep are skipped, so with
// throughStep 0 the headings stand with no steps between them.
std::string MemoryManager::mechanicalSummary(const std::vector<AgentStep>& steps, int64_t throughStep) {
  std::string text = "Sub-tasks completed:";
  for (const auto& step : steps) {
    if (step.index < 1 || step.index > throughStep) continue;
    text += "\n- Step " + std::to_string(step.index) + ":";
    std::string stepText = trimWhitespaceAndNewlines(step.text);
    if (!stepText.empty()) {
      text += ' ';
      text += graphemePrefix(stepText, 120);
    }
    if (step.toolInvocations.empty()) continue;
    text += " [";
    for (size_t i = 0; i < step.toolInvocations.size(); ++i) {
      const auto& invocation = step.toolInvocations[i];
      if (i > 0) text += ", ";
      text += invocation.call.name + "(" + graphemePrefix(invocation.call.argumentsJSON, 60) + ")→";
      text += invocation.result && invocation.result->isError ? "error" : "ok";
    }
    text += "]";
  }
  text += "\nKey facts, paths & decisions:\n- (not extracted — mechanical digest)";
  text += "\nOpen issues:\n- (unknown)";
  return text;
}

// Splits the history at cutOff, has the older unpinned part summarized and returns a new list; the
// caller's entries are left as they are. With nothing to summarize it returns nullopt before any
// request is made.
std::optional<MemoryManager::CompactionOutcome> MemoryManager::compact(
    const std::vector<HistoryEntry>& entries, const std::optional<std::string>& planContext,
    const std::vector<AgentStep>& steps, const ProviderClient& client, const std::string& apiKey,
    const AIModel& model, int64_t currentStep, int64_t fixedTokens, std::stop_token stop) {
  // With currentStep 10 and keepRecentSteps 4 this is 6: steps 7 and later stay word for word.
  const int64_t cutOff = currentStep - configuration_.keepRecentSteps;
  std::vector<HistoryEntry> summarized;
  std::vector<HistoryEntry> keptOld;
  std::vector<HistoryEntry> keptRecent;
  for (const auto& entry : entries) {
    // Recency is tested before pinning, so a recent pinned entry keeps its place among its
    // neighbours instead of moving ahead of the summary.
    if (entry.stepIndex > cutOff) {
      keptRecent.push_back(entry);
    } else if (entry.pinned) {
      keptOld.push_back(entry);
    } else {
      summarized.push_back(entry);
    }
  }
  if (summarized.empty()) return std::nullopt;

  // fixedTokens goes into both the before and the after figure, so their difference comes from the
  // history alone.
  const int64_t beforeTokens = fixedTokens + estimateAll(entries);

  ChatRequest request;
  request.model = model;
  request.systemPrompt = std::string(kSummarizerSystemPrompt);
  request.messages.push_back(userMessage(std::string(kSummarizerInstruction) + renderMaterial(summarized)));
  request.parameters.maxTokens = configuration_.summaryMaxTokens;
  request.stream = false;
  request.toolChoice = ToolChoice::automatic();
  std::string body = summaryBody(client, request, apiKey, stop, steps, cutOff);

  // cutOff can be 0 early on, for example at step 4 with 4 recent steps kept; the floor keeps the
  // label from reading "steps 1–0".
  const int64_t throughStep = std::max<int64_t>(cutOff, 1);
  std::string memory = trimWhitespaceAndNewlines(readMemoryFile().value_or(""));
  // The plan and MEMORY.md are inserted as they stand rather than passed through the summarizer,
  // so its wording cannot alter them.
  std::string checkpoint = "[CONTEXT CHECKPOINT — steps 1–" + std::to_string(throughStep) +
                           " were compacted into this summary]\n" + trimWhitespaceAndNewlines(body) +
                           "\n\nCURRENT PLAN:\n" + planContext.value_or("(no plan recorded yet)") +
                           "\n\nMEMORY.md:\n" + (memory.empty() ? std::string("(empty)") : memory);

  // Filed under the last step it covers, so a later compaction measures it against its own cutOff
  // like any other entry.
  HistoryEntry summary{throughStep, userMessage(std::move(checkpoint)), false, true};
  // Order matters to the model reading it: old pinned entries, then the checkpoint, then the
  // recent steps in their original order.
  std::vector<HistoryEntry> newEntries = std::move(keptOld);
  newEntries.push_back(std::move(summary));
  for (auto& entry : keptRecent) newEntries.push_back(std::move(entry));

  // Reached also when the digest stood in for the model's reply, but not when there was nothing to
  // summarize.
  lastCompactionStep_ = currentStep;

  // One step can own several entries: steps 2, 2 and 3 count as two.
  std::set<int64_t> summarizedSteps;
  for (const auto& entry : summarized) summarizedSteps.insert(entry.stepIndex);

  // Filled before newEntries is moved out, since afterTokens is computed from it. The summary
  // field takes the body alone, without the plan and memory sections.
  CompactionRecord record;
  record.beforeTokens = beforeTokens;
  record.afterTokens = fixedTokens + estimateAll(newEntries);
  record.summarizedSteps = int64_t(summarizedSteps.size());
  record.throughStep = throughStep;
  record.summary = std::move(body);
  return CompactionOutcome{std::move(newEntries), std::move(record)};
}

}  // namespace velta
