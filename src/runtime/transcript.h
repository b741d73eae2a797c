// The run transcript, <workspace>/.velta/transcript.json: what was asked of which model, every
// step (a step with tool calls from the moment its first call starts, marked executing, then
// again as each call ends), every plan and compaction, the tokens used and the outcome. The file
// is rewritten whole at every change, so it always holds the latest state of the workspace's
// latest run, also of a run whose program was killed; the app reads it back after a crash, so
// its form binds both sides.
//
// Thread rule: a Transcript is a plain value owned by the agent loop and changed from its
// context only, so saves never overlap. Every mutator saves; a failed save prints one
// "Transcript save failed: ..." line on standard error, keeps the document, and the next
// successful save writes it whole; isSaved() tells whether the last save succeeded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/agent_step.h"
#include "model/ai_model.h"
#include "model/json_coding.h"
#include "model/provider_id.h"
#include "model/run_records.h"
#include "platform/clock.h"
#include "runtime/compaction_record.h"

namespace velta {

// One plan at one moment: the plan an update_plan call of step `stepIndex` left standing.
struct PlanSnapshot {
  int64_t stepIndex = 0;
  Date timestamp = now();
  TaskPlan plan;

  static PlanSnapshot fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const PlanSnapshot&, const PlanSnapshot&) = default;
};

// The file's content; a text longer than kLongTextBytes is stored cut, with a note naming the
// file in .velta/outputs that holds it whole (the document in memory holds what the file holds:
// the run's caller has every text whole); when that
// file cannot be written the text stays whole in this file, which then may pass the record cap
// and not be written at all, said as any failed save. Every key is required when read except
// "finishedAt" and "outcome", which are absent while the run goes on.
struct TranscriptDocument {
  int64_t version = 1;
  std::string task;
  std::string modelID;
  ProviderID provider = ProviderID::openai;
  std::string workspacePath;
  Date startedAt = now();
  std::optional<Date> finishedAt;
  std::vector<AgentStep> steps;  // in the order first written
  std::vector<PlanSnapshot> planSnapshots;
  std::vector<CompactionRecord> compactions;
  TokenUsage totalUsage;
  std::optional<AgentRunOutcome> outcome;

  static TranscriptDocument fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const TranscriptDocument&, const TranscriptDocument&) = default;
};

class Transcript {
 public:
  // A new run's transcript: version 1, no steps, zero usage, startedAt now. Saves at once,
  // replacing the file of an earlier run.
  static Transcript begin(const std::filesystem::path& workspaceRoot, std::string task, const AIModel& model);

  // <workspace>/.velta/transcript.json
  static std::filesystem::path fileFor(const std::filesystem::path& workspaceRoot);

  // The document of a transcript file; nullopt when it is missing or does not decode.
  static std::optional<TranscriptDocument> read(const std::filesystem::path& file);

  const TranscriptDocument& document() const { return document_; }
  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Replaces the step with the same id in place, or appends it.
  void upsert(const AgentStep& step);
  // Adds a model turn's usage to the total.
  void addUsage(const TokenUsage& usage);
  void appendPlanSnapshot(PlanSnapshot snapshot);
  void appendCompaction(CompactionRecord record);
  // Sets the outcome, a long text cut as the file keeps it, and the end time. `answerStep` names
  // the step whose text the outcome's is, when the caller made both from one text: a long answer
  // is then kept once, in that step's file.
  void finish(const AgentRunOutcome& outcome, Date finishedAt = now(), std::optional<Uuid> answerStep = std::nullopt);

  // Writes the whole document atomically; never throws.
  void save() const;
  // Whether the file holds the document as it stands: the last save succeeded.
  bool isSaved() const { return saved_; }

  // The file's text for the document as it stands (what save() writes).
  std::string fileText() const;

 private:
  Transcript(std::filesystem::path workspaceRoot, TranscriptDocument document);
  // .velta/outputs/run-<start>-<what>.txt: where a long text of this run is kept whole.
  std::filesystem::path fullTextFile(std::string_view what) const;
  // The step with each long text cut, its whole text written beside the file; nothing when no
  // text is long.
  std::optional<AgentStep> cutForFile(const AgentStep& step) const;

  std::filesystem::path workspaceRoot_;
  std::filesystem::path fileURL_;
  TranscriptDocument document_;
  std::unordered_map<Uuid, size_t> stepPositions_;  // step id -> index in document_.steps
  std::vector<std::string> stepTexts_;              // each step's text in the file, parallel to steps
  // Where a step's whole text was written, parallel to steps; empty when its text is not cut.
  std::vector<std::filesystem::path> wholeTextFiles_;
  mutable bool saved_ = false;
};

}  // namespace velta
