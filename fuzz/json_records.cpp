// The JSON coding of the program's records. The first byte picks the record ('a' the first of
// the table, 'b' the second, ...), the rest is its text. Text that reads as the record must
// write as text that reads back to the same record, and nothing but DecodingError may come of
// bad text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "model/agent_step.h"
#include "model/agent_task.h"
#include "model/ai_model.h"
#include "model/json_value.h"
#include "model/message.h"
#include "model/persona.h"
#include "model/run_records.h"
#include "model/task_template.h"
#include "model/tool_types.h"
#include "runtime/compaction_record.h"
#include "runtime/loop_guard.h"
#include "runtime/transcript.h"
#include "safety/policy/audit_log.h"
#include "safety/terms/stored_policy_rules.h"
#include "workspace/workspace_state.h"

namespace {

using velta::DecodingError;
using velta::Json;

// Read, write as file text, read again: the second reading writes what the first did.
template <typename T>
void roundTrip(std::string_view text) {
  Json first;
  try {
    first = T::fromJSON(velta::decodeJSONText(text)).toJSON();
  } catch (const DecodingError&) {
    return;
  }
  const std::string written = velta::encodeJSONFile(first);
  FUZZ_CHECK(T::fromJSON(velta::decodeJSONText(written)).toJSON() == first);
  FUZZ_CHECK(T::fromJSON(velta::decodeJSONText(velta::encodeJSONCompact(first))).toJSON() == first);
}

// Tool arguments and schemas: any JSON value, written compactly.
void valueRoundTrip(std::string_view text) {
  auto value = velta::JSONValue::parse(text);
  if (!value) return;
  const std::string written = value->jsonString();
  auto again = velta::JSONValue::parse(written);
  FUZZ_CHECK(again);
  // A value holding a non-finite number is written as "{}" by contract.
  if (written != "{}") FUZZ_CHECK(*again == *value);
}

using RoundTrip = void (*)(std::string_view);

constexpr RoundTrip kRecords[] = {
    valueRoundTrip,
    roundTrip<velta::Persona>,
    roundTrip<velta::TaskTemplate>,
    roundTrip<velta::AgentTask>,
    roundTrip<velta::AgentStep>,
    roundTrip<velta::Message>,
    roundTrip<velta::AIModel>,
    roundTrip<velta::ToolSpec>,
    roundTrip<velta::ToolCall>,
    roundTrip<velta::ToolResult>,
    roundTrip<velta::TaskPlan>,
    roundTrip<velta::AgentRunOutcome>,
    roundTrip<velta::TranscriptDocument>,
    roundTrip<velta::LoopGuardTrip>,
    roundTrip<velta::CompactionRecord>,
    roundTrip<velta::WorkspacePersistedState>,
    roundTrip<velta::AuditEntry>,
    roundTrip<velta::StoredPolicyRules>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kRecords[uint8_t(data[0] - 'a') % std::size(kRecords)](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
