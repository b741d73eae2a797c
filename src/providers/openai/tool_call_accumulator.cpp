#include "providers/openai/tool_call_accumulator.h"

#include <limits>

#include "providers/client_support.h"

namespace velta::openai {

namespace {

constexpr std::string_view kIDPrefix = "call_";

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

int64_t ToolCallAccumulator::indexFor(const WireToolCallDelta& delta) const {
  if (delta.index) return *delta.index;
  if (partials_.empty()) return 0;
  const auto& [latestIndex, latest] = *partials_.rbegin();
  bool anotherCall = nonEmpty(delta.id) && latest.idFromVendor && latest.id != delta.id;
  if (anotherCall && latestIndex < std::numeric_limits<int64_t>::max()) return latestIndex + 1;
  return latestIndex;
}

std::vector<ChatEvent> ToolCallAccumulator::consume(const std::vector<WireToolCallDelta>& deltas) {
  std::vector<ChatEvent> events;
  for (const auto& delta : deltas) {
    int64_t index = indexFor(delta);
    Partial& partial = partials_[index];
    if (nonEmpty(delta.id)) {
      partial.id = delta.id;
      partial.idFromVendor = true;
    }
    const auto* function = delta.function ? &*delta.function : nullptr;
    if (function && nonEmpty(function->name)) partial.name = partial.name.value_or("") + *function->name;
    if (delta.extraContent && nonEmpty(delta.extraContent->thoughtSignature)) {
      partial.thoughtSignature = delta.extraContent->thoughtSignature;
    }
    if (partial.name && !partial.announced) {
      partial.announced = true;
      if (!partial.id) partial.id = fallbackToolCallID(kIDPrefix, index);
      events.push_back(ChatEvent::toolCallStarted(index, *partial.id, *partial.name));
    }
    if (function && nonEmpty(function->arguments)) {
      partial.arguments += *function->arguments;
      events.push_back(ChatEvent::toolCallArgumentsDelta(index, *function->arguments));
    }
  }
  return events;
}

std::vector<ToolCall> ToolCallAccumulator::finalized() const {
  std::vector<ToolCall> calls;
  calls.reserve(partials_.size());
  for (const auto& [index, partial] : partials_) {
    std::string id = partial.id ? *partial.id : fallbackToolCallID(kIDPrefix, index);
    calls.push_back(ToolCall{std::move(id), partial.name.value_or(""),
                             partial.arguments.empty() ? "{}" : partial.arguments, partial.thoughtSignature});
  }
  return calls;
}

}  // namespace velta::openai
