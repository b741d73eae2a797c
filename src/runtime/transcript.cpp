#include "runtime/transcript.h"

#include "platform/atomic_file.h"
#include "platform/error_line.h"
#include "runtime/internal_files.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

namespace {

const std::filesystem::path kTranscriptFile = std::filesystem::path(".velta") / "transcript.json";

}  // namespace

PlanSnapshot PlanSnapshot::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<int64_t>(json, "stepIndex"), required<Date>(json, "timestamp"), required<TaskPlan>(json, "plan")};
}

Json PlanSnapshot::toJSON() const {
  Json json = Json::object();
  put(json, "stepIndex", stepIndex);
  put(json, "timestamp", timestamp);
  put(json, "plan", plan);
  return json;
}

TranscriptDocument TranscriptDocument::fromJSON(const Json& json) {
  coding::requireObject(json);
  TranscriptDocument document;
  document.version = required<int64_t>(json, "version");
  document.task = required<std::string>(json, "task");
  document.modelID = required<std::string>(json, "modelID");
  document.provider = required<ProviderID>(json, "provider");
  document.workspacePath = required<std::string>(json, "workspacePath");
  document.startedAt = required<Date>(json, "startedAt");
  document.finishedAt = optional<Date>(json, "finishedAt");
  document.steps = required<std::vector<AgentStep>>(json, "steps");
  document.planSnapshots = required<std::vector<PlanSnapshot>>(json, "planSnapshots");
  document.compactions = required<std::vector<CompactionRecord>>(json, "compactions");
  document.totalUsage = required<TokenUsage>(json, "totalUsage");
  document.outcome = optional<AgentRunOutcome>(json, "outcome");
  return document;
}

Json TranscriptDocument::toJSON() const {
  Json json = Json::object();
  put(json, "version", version);
  put(json, "task", task);
  put(json, "modelID", modelID);
  put(json, "provider", provider);
  put(json, "workspacePath", workspacePath);
  put(json, "startedAt", startedAt);
  put(json, "finishedAt", finishedAt);
  put(json, "steps", steps);
  put(json, "planSnapshots", planSnapshots);
  put(json, "compactions", compactions);
  put(json, "totalUsage", totalUsage);
  put(json, "outcome", outcome);
  return json;
}

Transcript::Transcript(std::filesystem::path workspaceRoot, TranscriptDocument document)
    : workspaceRoot_(std::move(workspaceRoot)),
      fileURL_(fileFor(workspaceRoot_)),
      document_(std::move(document)) {}

Transcript Transcript::begin(const std::filesystem::path& workspaceRoot, std::string task, const AIModel& model) {
  TranscriptDocument document;
  document.task = std::move(task);
  document.modelID = model.id;
  document.provider = model.provider;
  document.workspacePath = workspaceRoot.string();
  Transcript transcript(workspaceRoot, std::move(document));
  transcript.save();
  return transcript;
}

std::filesystem::path Transcript::fileFor(const std::filesystem::path& workspaceRoot) {
  return workspaceRoot / kTranscriptFile;
}

std::optional<TranscriptDocument> Transcript::read(const std::filesystem::path& file) {
  try {
    return TranscriptDocument::fromJSON(decodeJSONText(readWholeFile(file)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Transcript::upsert(const AgentStep& step) {
  auto [it, inserted] = stepPositions_.try_emplace(step.id, document_.steps.size());
  if (inserted) {
    document_.steps.push_back(step);
  } else {
    document_.steps[it->second] = step;
  }
  save();
}

void Transcript::addUsage(const TokenUsage& usage) {
  document_.totalUsage = document_.totalUsage + usage;
  save();
}

void Transcript::appendPlanSnapshot(PlanSnapshot snapshot) {
  document_.planSnapshots.push_back(std::move(snapshot));
  save();
}

void Transcript::appendCompaction(CompactionRecord record) {
  document_.compactions.push_back(std::move(record));
  save();
}

void Transcript::finish(AgentRunOutcome outcome, Date finishedAt) {
  document_.outcome = std::move(outcome);
  document_.finishedAt = finishedAt;
  save();
}

void Transcript::save() const {
  try {
    writeInternalFile(workspaceRoot_, kTranscriptFile, encodeJSONFile(document_.toJSON()));
  } catch (const std::exception& error) {
    writeErrorLine(std::string("Transcript save failed: ") + error.what());
  }
}

}  // namespace velta
