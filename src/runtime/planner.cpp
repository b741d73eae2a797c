#include "runtime/planner.h"

#include <array>

#include "model/json_value.h"
#include "platform/error_line.h"
#include "runtime/internal_files.h"

namespace velta {

namespace {

// A literal, not a path object: nothing to build before main.
constexpr std::string_view kPlanFile = ".velta/plan.json";

constexpr std::string_view kInvalidArguments =
    "update_plan: expected {\"items\":[{\"title\":…,\"status\":…}]} — arguments were not a valid items array. "
    "Re-issue with the full plan.";

ToolResult errorResult(const ToolCall& call, std::string content) { return {call.id, std::move(content), true}; }

// The items of well-formed arguments: an object with an "items" array of objects.
const JSONValue::Array* itemObjects(const std::optional<JSONValue>& arguments) {
  if (!arguments || !arguments->asObject() || arguments->asObject()->empty()) return nullptr;
  const JSONValue* items = arguments->member("items");
  if (items == nullptr || items->asArray() == nullptr) return nullptr;
  for (const auto& item : *items->asArray()) {
    if (item.asObject() == nullptr) return nullptr;
  }
  return items->asArray();
}

// What the model can see of a plan's items; ids and times do not count as a change.
std::string visibleSignature(const std::vector<PlanItem>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += '\n';
    text += item.title + "|" + std::string(enumName(item.status)) + "|" + item.note.value_or("");
  }
  return text;
}

// "1 done, 1 active, 2 pending": statuses that occur, in this fixed order.
std::string statusCounts(const std::vector<PlanItem>& items) {
  constexpr std::array<PlanItemStatus, 4> order{PlanItemStatus::done, PlanItemStatus::active, PlanItemStatus::pending,
                                                PlanItemStatus::failed};
  std::string text;
  for (PlanItemStatus status : order) {
    size_t count = 0;
    for (const auto& item : items) count += item.status == status ? 1 : 0;
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + std::string(enumName(status));
  }
  return text;
}

}  // namespace

Planner::Planner(const std::filesystem::path& workspaceRoot)
    : workspaceRoot_(workspaceRoot), fileURL_(workspaceRoot / kPlanFile) {
  try {
    plan_ = TaskPlan::fromJSON(decodeJSONText(readInternalFile(workspaceRoot_, kPlanFile)));
  } catch (const std::exception&) {
    plan_.reset();  // no plan, or one that does not decode: start without
  }
}

Planner::ApplyResult Planner::apply(const ToolCall& call) {
  const std::optional<JSONValue> arguments = JSONValue::parse(call.argumentsJSON);
  const JSONValue::Array* objects = itemObjects(arguments);
  if (objects == nullptr) return {errorResult(call, std::string(kInvalidArguments)), false};

  std::vector<PlanItem> items;
  items.reserve(objects->size());
  for (size_t position = 0; position < objects->size(); ++position) {
    const JSONValue& object = (*objects)[position];
    const JSONValue* title = object.member("title");
    if (title == nullptr || title->asString() == nullptr || title->asString()->empty()) {
      return {errorResult(call, "update_plan: item " + std::to_string(position + 1) +
                                    " is missing a non-empty `title`."),
              false};
    }
    PlanItem item;
    item.title = *title->asString();
    const JSONValue* status = object.member("status");
    if (status != nullptr && status->asString() != nullptr) {
      item.status = enumFromName<PlanItemStatus>(*status->asString()).value_or(PlanItemStatus::pending);
    }
    const JSONValue* note = object.member("note");
    if (note != nullptr && note->asString() != nullptr && !note->asString()->empty()) item.note = *note->asString();
    // Identity follows place and title.
    if (plan_ && position < plan_->items.size() && plan_->items[position].title == item.title) {
      item.id = plan_->items[position].id;
    }
    items.push_back(std::move(item));
  }

  bool changed = !plan_ || visibleSignature(plan_->items) != visibleSignature(items);
  size_t count = items.size();
  std::string counts = statusCounts(items);
  plan_ = TaskPlan{std::move(items), now()};
  persist();
  std::string content = "Plan recorded (" + std::to_string(count) + " item" + (count == 1 ? "" : "s") + ": " +
                        counts + ").";
  return {ToolResult{call.id, std::move(content), false}, changed};
}

void Planner::persist() const {
  if (!plan_) return;
  try {
    writeInternalFile(workspaceRoot_, kPlanFile, encodeJSONFile(plan_->toJSON()));
  } catch (const std::exception& error) {
    writeErrorLine(std::string("Planner: plan.json save failed: ") + error.what());
  }
}

const ToolSpec& Planner::toolSpec() {
  static const ToolSpec spec{
      std::string(toolName),
      "Create or update your task plan (a short ordered checklist the user watches live). Call this FIRST on any "
      "non-trivial task to draft the plan, then again whenever an item's status changes or the approach changes — "
      "resend the COMPLETE list every time (it replaces the previous plan). Keep exactly one item \"active\" while "
      "working; mark items \"done\" immediately when verified and \"failed\" (with a note) when abandoned. This tool "
      "only records the plan — it has no other effect and needs no approval.",
      R"({"type":"object","properties":{"items":{"type":"array","description":"The complete current plan, in execution order.","items":{"type":"object","properties":{"title":{"type":"string","description":"Short imperative step description."},"status":{"type":"string","enum":["pending","active","done","failed"],"description":"Current state of this step."},"note":{"type":"string","description":"Optional short note (failure reason, change of approach…)."}},"required":["title","status"]}}},"required":["items"]})"};
  return spec;
}

}  // namespace velta
