#include "model/run_records.h"

namespace velta {

using coding::optional;
using coding::put;
using coding::required;

PlanItem PlanItem::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<Uuid>(json, "id"), required<std::string>(json, "title"),
          required<PlanItemStatus>(json, "status"), optional<std::string>(json, "note")};
}

Json PlanItem::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "title", title);
  put(json, "status", status);
  put(json, "note", note);
  return json;
}

TaskPlan TaskPlan::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<std::vector<PlanItem>>(json, "items"), required<Date>(json, "updatedAt")};
}

Json TaskPlan::toJSON() const {
  Json json = Json::object();
  put(json, "items", items);
  put(json, "updatedAt", updatedAt);
  return json;
}

int64_t TaskPlan::doneCount() const {
  int64_t count = 0;
  for (const auto& item : items) count += item.status == PlanItemStatus::done ? 1 : 0;
  return count;
}

std::string TaskPlan::rendered() const {
  if (items.empty()) return "(empty plan)";
  static constexpr std::array<std::string_view, 4> markers{"[ ]", "[>]", "[x]", "[!]"};
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += '\n';
    text += markers[static_cast<size_t>(item.status)];
    text += ' ';
    text += item.title;
    if (item.note) {
      text += " — ";
      text += *item.note;
    }
  }
  return text;
}

namespace {

std::string_view payloadLabel(AgentRunOutcome::Kind kind) {
  return kind == AgentRunOutcome::Kind::completed ? "finalAnswer" : "reason";
}

}  // namespace

AgentRunOutcome AgentRunOutcome::fromJSON(const Json& json) {
  coding::requireObject(json);
  std::optional<Kind> found;
  for (Kind kind : enumCases<Kind>()) {
    if (!json.contains(enumName(kind))) continue;
    if (found) throw DecodingError("", "Invalid number of keys found, expected one.");
    found = kind;
  }
  if (!found) throw DecodingError("", "Invalid number of keys found, expected one.");
  std::string_view name = enumName(*found);
  const Json& payload = json.at(name);
  try {
    coding::requireObject(payload);
  } catch (const DecodingError& e) {
    throw e.within(name);
  }
  if (*found == Kind::cancelled) return cancelled();
  try {
    return {*found, required<std::string>(payload, payloadLabel(*found))};
  } catch (const DecodingError& e) {
    throw e.within(name);
  }
}

Json AgentRunOutcome::toJSON() const {
  Json payload = Json::object();
  if (kind != Kind::cancelled) put(payload, payloadLabel(kind), text);
  Json json = Json::object();
  json[std::string(enumName(kind))] = std::move(payload);
  return json;
}

}  // namespace velta
