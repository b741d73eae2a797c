#include "model/agent_task.h"

#include "platform/text.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

namespace {

constexpr size_t kTitleLength = 48;

constexpr size_t kSharedTextBytes = 4096;
constexpr std::string_view kOutcomePlace = "outcome";
constexpr std::string_view kStepPlacePrefix = "steps/";

// "steps/<n>": the step's position in the message's steps.
bool sharedStepIndex(std::string_view place, size_t& index) {
  if (!place.starts_with(kStepPlacePrefix)) return false;
  place.remove_prefix(kStepPlacePrefix.size());
  if (place.empty() || place.size() > 9) return false;
  index = 0;
  for (char c : place) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + size_t(c - '0');
  }
  return true;
}

// The first non-empty piece between line feeds, or the whole prompt when there is none. A CR LF
// pair is one character and no line feed, so it does not split.
std::string_view firstLine(std::string_view prompt, const std::vector<std::string_view>& clusters) {
  size_t start = 0;
  size_t offset = 0;
  for (std::string_view cluster : clusters) {
    if (cluster == "\n") {
      if (offset > start) return prompt.substr(start, offset - start);
      start = offset + cluster.size();
    }
    offset += cluster.size();
  }
  if (offset > start) return prompt.substr(start, offset - start);
  return prompt;
}

}  // namespace

std::string AgentTask::titleFromPrompt(std::string_view prompt) {
  std::string line = trimWhitespaceAndNewlines(firstLine(prompt, graphemeClusters(prompt)));
  if (line.empty()) return "New Task";
  auto clusters = graphemeClusters(line);
  if (clusters.size() <= kTitleLength) return line;
  std::optional<size_t> lastSpace;  // byte offset of the last space among the first 48
  size_t bytes = 0;
  for (size_t i = 0; i < kTitleLength; ++i) {
    if (clusters[i] == " ") lastSpace = bytes;
    bytes += clusters[i].size();
  }
  return line.substr(0, lastSpace.value_or(bytes)) + "\u2026";
}

TaskMessage TaskMessage::fromJSON(const Json& json) {
  coding::requireObject(json);
  TaskMessage m;
  m.id = required<Uuid>(json, "id");
  m.kind = required<Kind>(json, "kind");
  m.text = required<std::string>(json, "text");
  m.steps = optional<std::vector<AgentStep>>(json, "steps");
  m.plan = optional<TaskPlan>(json, "plan");
  m.outcome = optional<AgentRunOutcome>(json, "outcome");
  m.notKept = optional<std::vector<std::string>>(json, "notKept");
  m.checks = optional<std::vector<std::string>>(json, "checks");
  m.createdAt = required<Date>(json, "createdAt");
  // Places written empty because they hold the message's own text.
  for (const std::string& place : optional<std::vector<std::string>>(json, "textAlsoIn").value_or(std::vector<std::string>{})) {
    if (place == kOutcomePlace && m.outcome && m.outcome->kind != AgentRunOutcome::Kind::cancelled) {
      m.outcome->text = m.text;
      continue;
    }
    size_t index = 0;
    if (m.steps && sharedStepIndex(place, index) && index < m.steps->size()) {
      (*m.steps)[index].text = m.text;
      continue;
    }
    throw DecodingError("textAlsoIn", "names no place of this message: " + place);
  }
  return m;
}

Json TaskMessage::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "kind", kind);
  put(json, "text", text);
  put(json, "steps", steps);
  put(json, "plan", plan);
  put(json, "outcome", outcome);
  put(json, "notKept", notKept);
  put(json, "checks", checks);
  put(json, "createdAt", createdAt);
  if (text.size() < kSharedTextBytes) return json;
  // A run's long answer is also its outcome's text and its last step's: written once, so that a
  // task of many runs stays far below the record cap.
  Json places = Json::array();
  if (outcome && outcome->kind != AgentRunOutcome::Kind::cancelled && outcome->text == text) {
    put(json, "outcome", AgentRunOutcome{outcome->kind, std::string()});
    places.push_back(kOutcomePlace);
  }
  for (size_t i = 0; steps && i < steps->size(); ++i) {
    if ((*steps)[i].text != text) continue;
    json["steps"][i]["text"] = "";
    places.push_back(std::string(kStepPlacePrefix) + std::to_string(i));
  }
  if (!places.empty()) json["textAlsoIn"] = std::move(places);
  return json;
}

AgentTask AgentTask::fromJSON(const Json& json) {
  coding::requireObject(json);
  AgentTask t;
  t.id = required<Uuid>(json, "id");
  t.title = required<std::string>(json, "title");
  t.createdAt = required<Date>(json, "createdAt");
  t.updatedAt = required<Date>(json, "updatedAt");
  t.pinned = required<bool>(json, "pinned");
  t.status = required<AgentTaskStatus>(json, "status");
  t.modelID = required<std::string>(json, "modelID");
  t.providerID = required<ProviderID>(json, "providerID");
  t.safetyMode = required<SafetyMode>(json, "safetyMode");
  t.personaID = optional<Uuid>(json, "personaID");
  t.workspacePath = optional<std::string>(json, "workspacePath");
  t.workspaceMade = optional<bool>(json, "workspaceMade");
  t.messages = required<std::vector<TaskMessage>>(json, "messages");
  return t;
}

Json AgentTask::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "title", title);
  put(json, "createdAt", createdAt);
  put(json, "updatedAt", updatedAt);
  put(json, "pinned", pinned);
  put(json, "status", status);
  put(json, "modelID", modelID);
  put(json, "providerID", providerID);
  put(json, "safetyMode", safetyMode);
  put(json, "personaID", personaID);
  put(json, "workspacePath", workspacePath);
  put(json, "workspaceMade", workspaceMade);
  put(json, "messages", messages);
  return json;
}

}  // namespace velta
