#include "runtime/transcript.h"

#include <algorithm>
#include <cassert>

#include "platform/file_access.h"
#include "platform/error_line.h"
#include "platform/iso_date.h"
#include "runtime/internal_files.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

namespace {

// A literal, not a path object: nothing to build before main.
constexpr std::string_view kTranscriptFile = ".velta/transcript.json";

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

namespace {

// Every key but "steps", which the file writer fills in from its cache.
Json documentWithoutSteps(const TranscriptDocument& document) {
  Json json = Json::object();
  put(json, "version", document.version);
  put(json, "task", document.task);
  put(json, "modelID", document.modelID);
  put(json, "provider", document.provider);
  put(json, "workspacePath", document.workspacePath);
  put(json, "startedAt", document.startedAt);
  put(json, "finishedAt", document.finishedAt);
  put(json, "planSnapshots", document.planSnapshots);
  put(json, "compactions", document.compactions);
  put(json, "totalUsage", document.totalUsage);
  put(json, "outcome", document.outcome);
  return json;
}

// A step as it stands in the file: pretty-printed, every line after the first indented to its
// place inside the "steps" array.
std::string stepFileText(const AgentStep& step) {
  std::string plain = encodeJSONFile(step.toJSON());
  std::string text;
  text.reserve(plain.size() + plain.size() / 8);
  for (char c : plain) {
    text += c;
    if (c == '\n') text += "    ";
  }
  return text;
}

}  // namespace

Json TranscriptDocument::toJSON() const {
  Json json = documentWithoutSteps(*this);
  put(json, "steps", steps);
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
    return TranscriptDocument::fromJSON(decodeJSONText(readWholeFile(file, kRecordFileCap, FinalLink::refuse)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path Transcript::fullTextFile(std::string_view what) const {
  std::string stamp = formatISO8601(document_.startedAt);
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  return std::filesystem::path(".velta/outputs") / ("run-" + stamp + "-" + std::string(what) + ".txt");
}

std::optional<AgentStep> Transcript::cutForFile(const AgentStep& step) const {
  if (step.text.size() <= kLongTextBytes && (!step.thinking || step.thinking->size() <= kLongTextBytes)) {
    return std::nullopt;
  }
  // The step is built anew around the cuts: a copy would hold the long texts once more.
  const std::string name = "step" + std::to_string(step.index);
  std::optional<std::string> thinking;
  if (step.thinking) thinking = keptInRecord(workspaceRoot_, fullTextFile(name + "-thinking"), *step.thinking);
  return AgentStep{.id = step.id,
                   .index = step.index,
                   .status = step.status,
                   .thinking = std::move(thinking),
                   .text = keptInRecord(workspaceRoot_, fullTextFile(name + "-text"), step.text),
                   .toolInvocations = step.toolInvocations,
                   .startedAt = step.startedAt,
                   .finishedAt = step.finishedAt,
                   .inputTokens = step.inputTokens,
                   .outputTokens = step.outputTokens};
}

void Transcript::upsert(const AgentStep& step) {
  // A long text is held as the file holds it, cut, its whole beside the file: the run's caller
  // has it whole, and compaction reads only a step's first words.
  std::optional<AgentStep> cut = cutForFile(step);
  std::string text = stepFileText(cut ? *cut : step);
  std::filesystem::path wholeText;
  // A text whose file could not be written stays whole, and names no file.
  if (cut && cut->text != step.text) wholeText = fullTextFile("step" + std::to_string(step.index) + "-text");
  auto [it, inserted] = stepPositions_.try_emplace(step.id, document_.steps.size());
  if (inserted) {
    document_.steps.push_back(cut ? std::move(*cut) : step);
    stepTexts_.push_back(std::move(text));
    wholeTextFiles_.push_back(std::move(wholeText));
  } else {
    document_.steps[it->second] = cut ? std::move(*cut) : step;
    stepTexts_[it->second] = std::move(text);
    wholeTextFiles_[it->second] = std::move(wholeText);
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

void Transcript::finish(const AgentRunOutcome& outcome, Date finishedAt, std::optional<Uuid> answerStep) {
  std::optional<std::string> stored;
  if (outcome.text.size() > kLongTextBytes) {
    // An answer that is also a step's text is kept once: the note names the step's file, which
    // holds the text whole once the step's text was cut.
    const auto at = answerStep ? stepPositions_.find(*answerStep) : stepPositions_.end();
    if (at != stepPositions_.end() && !wholeTextFiles_[at->second].empty()) {
      stored = cutLongText(outcome.text, "the full text is in " + (workspaceRoot_ / wholeTextFiles_[at->second]).string());
    } else {
      stored = keptInRecord(workspaceRoot_, fullTextFile("answer"), outcome.text);
    }
  }
  document_.outcome = stored ? AgentRunOutcome{outcome.kind, std::move(*stored)} : outcome;
  document_.finishedAt = finishedAt;
  save();
}

std::string Transcript::fileText() const {
  // Each save writes the whole file, but only the small part around the steps is encoded anew;
  // the steps come from their cached text.
  Json json = documentWithoutSteps(document_);
  json["steps"] = Json::array();
  std::string head = encodeJSONFile(json);
  if (stepTexts_.empty()) return head;

  // A raw line feed only ever comes from pretty-printing, so this top-level key cannot be
  // matched inside a string value.
  const std::string_view marker = "\n  \"steps\": []";
  const size_t at = head.find(marker);
  assert(at != std::string::npos);
  const size_t brackets = at + marker.size() - 2;

  size_t size = head.size() + 8;
  for (const auto& text : stepTexts_) size += text.size() + 6;
  std::string file;
  file.reserve(size);
  file.append(head, 0, brackets);
  file += "[\n";
  for (size_t i = 0; i < stepTexts_.size(); ++i) {
    file += "    ";
    file += stepTexts_[i];
    file += i + 1 < stepTexts_.size() ? ",\n" : "\n";
  }
  file += "  ]";
  file.append(head, brackets + 2);
  return file;
}

void Transcript::save() const {
  try {
    const std::string text = fileText();
    requireRecordSize(text, fileURL_);
    writeInternalFile(workspaceRoot_, kTranscriptFile, text);
    saved_ = true;
  } catch (const std::exception& error) {
    saved_ = false;
    writeErrorLine(std::string("Transcript save failed: ") + error.what());
  }
}

}  // namespace velta
