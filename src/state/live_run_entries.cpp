#include "state/live_run_entries.h"

#include <array>

#include "model/json_value.h"
#include "platform/text.h"

namespace velta {

namespace {

// The longest prefix of `text` within `limit` bytes that ends on a character boundary.
std::string_view cutToBytes(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string droppedNote(size_t count) { return "… " + std::to_string(count) + " earlier lines dropped"; }

}  // namespace

TerminalLine::Kind TerminalLine::kindOf(ToolOutputChunk::Kind kind) {
  switch (kind) {
    case ToolOutputChunk::Kind::stdout_:
      return Kind::stdout_;
    case ToolOutputChunk::Kind::stderr_:
      return Kind::stderr_;
    case ToolOutputChunk::Kind::note:
      return Kind::note;
  }
  return Kind::note;
}

size_t TerminalFeed::append(TerminalLine::Kind kind, std::string text) {
  lines_.push_back(TerminalLine::make(kind, std::move(text)));
  size_t trimmed = 0;
  while (lines_.size() > kMaxLines) {
    lines_.pop_front();
    ++trimmed;
  }
  return trimmed;
}

void InvocationOutput::append(const ToolOutputChunk& chunk) {
  const auto kind = TerminalLine::kindOf(chunk.kind);
  const auto pieces = chunk.lines();
  bool* open = chunk.kind == ToolOutputChunk::Kind::stdout_   ? &openStdout_
               : chunk.kind == ToolOutputChunk::Kind::stderr_ ? &openStderr_
                                                              : nullptr;
  const bool wasOpen = open != nullptr && *open;
  const bool continues = wasOpen && !lines_.empty() && lines_.back().kind == kind;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto piece = pieces[i];
    if (i == 0 && wasOpen) {
      // The rest of a line the previous chunk left open.
      if (piece.empty()) continue;
      if (continues && lines_.back().text.size() + piece.size() <= kMaxBytes) {
        lines_.back().text += piece;
        bytes_ += piece.size();
        continue;
      }
    }
    push(kind, piece);
  }
  if (open != nullptr) *open = chunk.lastLineContinues;
  trim();
}

void InvocationOutput::push(TerminalLine::Kind kind, std::string_view text) {
  const auto kept = cutToBytes(text, kMaxBytes);
  lines_.push_back(TerminalLine::make(kind, std::string(kept)));
  bytes_ += kept.size();
}

void InvocationOutput::trim() {
  const size_t noteLines = dropped_ > 0 ? 1 : 0;
  size_t dropping = 0;
  // Always keep the newest line; it fits by itself (push cut it).
  while (lines_.size() - noteLines - dropping > 1 &&
         (lines_.size() - noteLines - dropping > kMaxLines || bytes_ > kMaxBytes)) {
    bytes_ -= lines_[noteLines + dropping].text.size();
    ++dropping;
  }
  if (dropping == 0) return;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(noteLines),
               lines_.begin() + static_cast<std::ptrdiff_t>(noteLines + dropping));
  dropped_ += dropping;
  if (noteLines == 0) {
    lines_.push_front(TerminalLine::make(TerminalLine::Kind::note, droppedNote(dropped_)));
  } else {
    lines_.front().text = droppedNote(dropped_);
  }
}

LiveInvocation LiveInvocation::from(const AgentToolInvocation& invocation) {
  LiveInvocation live;
  live.id = invocation.call.id;
  live.name = invocation.call.name;
  live.argumentsJSON = invocation.call.argumentsJSON;
  live.phase = Phase::finished;
  live.result = invocation.result;
  live.exitCode = invocation.exitCode;
  live.policyDecision = invocation.policyDecision;
  live.editedPayload = invocation.editedPayload;
  live.limitNotes = invocation.limitNotes.value_or(std::vector<std::string>{});
  live.ranAgainUnder = invocation.ranAgainUnder;
  return live;
}

std::string LiveInvocation::displayPayload() const {
  auto value = payloadArgument(argumentsJSON);
  return value ? std::move(*value) : argumentsJSON;
}

LiveStep LiveStep::from(const AgentStep& step) {
  LiveStep live;
  live.id = step.id;
  live.index = step.index;
  live.status = step.status;
  live.thinking = step.thinking.value_or("");
  live.text = step.text;
  live.invocations.reserve(step.toolInvocations.size());
  for (const auto& invocation : step.toolInvocations) live.invocations.push_back(LiveInvocation::from(invocation));
  live.startedAt = step.startedAt;
  live.finishedAt = step.finishedAt;
  live.inputTokens = step.inputTokens;
  live.outputTokens = step.outputTokens;
  return live;
}

bool LiveStep::isFinalAnswer() const {
  return invocations.empty() && status == AgentStepStatus::completed && !text.empty();
}

const Uuid& RunEntry::id() const {
  if (const auto* live = step()) return live->id;
  return std::get<CompactionRecord>(value).id;
}

std::optional<std::string> payloadArgument(std::string_view argumentsJSON) {
  const auto parsed = JSONValue::parse(argumentsJSON);
  if (!parsed || parsed->kind() != JSONValue::Kind::object) return std::nullopt;
  static constexpr std::array<std::string_view, 3> keys{"command", "script", "path"};
  for (const auto key : keys) {
    const JSONValue* member = parsed->member(key);
    if (member == nullptr) continue;
    if (const std::string* text = member->asString()) return *text;
  }
  return std::nullopt;
}

std::string payloadPreview(const ToolCall& call) {
  const auto value = payloadArgument(call.argumentsJSON);
  if (!value) return call.name;
  if (call.name == "bash") return *value;
  return call.name + ": " + *value;
}

}  // namespace velta
