// The records of a run that a task message keeps: the agent's plan (TaskPlan, PlanItem,
// PlanItemStatus) and how the run ended (AgentRunOutcome). The runtime produces them; the task
// file stores them. Plain values; safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

enum class PlanItemStatus { pending, active, done, failed };

template <>
struct EnumNames<PlanItemStatus> {
  static constexpr std::array<std::string_view, 4> names{"pending", "active", "done", "failed"};
};

struct PlanItem {
  Uuid id;  // fresh random when made without one
  std::string title;
  PlanItemStatus status = PlanItemStatus::pending;
  std::optional<std::string> note;

  static PlanItem fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

struct TaskPlan {
  std::vector<PlanItem> items;  // in plan order
  Date updatedAt = now();

  // Items whose status is `done`.
  int64_t doneCount() const;

  // The plan as text for the model: one line per item, "[ ]", "[>]", "[x]" or "[!]" by status,
  // a space and the title, then " — " and the note when there is one (also an empty one);
  // "(empty plan)" without items. No line feed at the end.
  std::string rendered() const;

  static TaskPlan fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const TaskPlan&, const TaskPlan&) = default;
};

// How a run ended. JSON: {"<case>": {<payload label>: ...}}, e.g. {"failed": {"reason": "..."}}
// and {"cancelled": {}}. Reading ignores keys that name no case and needs exactly one that does.
struct AgentRunOutcome {
  enum class Kind { completed, failed, cancelled, stoppedByUser };

  Kind kind = Kind::cancelled;
  std::string text;  // finalAnswer of `completed`, reason of `failed` and `stoppedByUser`

  static AgentRunOutcome completed(std::string finalAnswer) { return {Kind::completed, std::move(finalAnswer)}; }
  static AgentRunOutcome failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
  static AgentRunOutcome cancelled() { return {Kind::cancelled, {}}; }
  static AgentRunOutcome stoppedByUser(std::string reason) { return {Kind::stoppedByUser, std::move(reason)}; }

  static AgentRunOutcome fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AgentRunOutcome&, const AgentRunOutcome&) = default;
};

template <>
struct EnumNames<AgentRunOutcome::Kind> {
  static constexpr std::array<std::string_view, 4> names{"completed", "failed", "cancelled",
                                                         "stoppedByUser"};
};

}  // namespace velta
