// The live timeline of one agent run as the run controller publishes it: steps (LiveStep) with
// their tool calls (LiveInvocation) and compaction records (RunEntry), and the lines of the
// terminal feed (TerminalLine, TerminalFeed). Stored steps of finished runs convert to LiveStep
// so that stored and live steps are drawn alike. In memory only; nothing here is encoded.
//
// Plain values without Qt; not thread-safe, owned by whoever holds them (the controller keeps
// them on the main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/agent_step.h"
#include "model/tool_output_chunk.h"
#include "model/tool_types.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "runtime/compaction_record.h"

namespace velta {

struct TerminalLine {
  // `stdout` and `stderr` are macros of the C library, hence the trailing underscore.
  enum class Kind { command, stdout_, stderr_, note, meta };

  Uuid id;
  Kind kind = Kind::meta;
  std::string text;  // as received or composed; no prefix for the kind
  Date timestamp = now();

  static TerminalLine make(Kind kind, std::string text) { return {Uuid(), kind, std::move(text), now()}; }
  static Kind kindOf(ToolOutputChunk::Kind kind);
};

// The activity terminal: the newest `kMaxLines` lines, kept across the task's runs.
class TerminalFeed {
 public:
  static constexpr size_t kMaxLines = 4000;

  const std::deque<TerminalLine>& lines() const { return lines_; }
  // Appends a line with a new id and the current time; returns how many oldest lines went.
  size_t append(TerminalLine::Kind kind, std::string text);
  void clear() { lines_.clear(); }

 private:
  std::deque<TerminalLine> lines_;
};

// One call's own output: the newest kMaxLines lines within kMaxBytes bytes of text. Once older
// lines have gone, the first line is a `note` "… <n> earlier lines dropped" counting them.
class InvocationOutput {
 public:
  static constexpr size_t kMaxLines = 4000;
  static constexpr size_t kMaxBytes = 200000;

  // The lines to show, the drop note first when there is one.
  const std::deque<TerminalLine>& lines() const { return lines_; }
  size_t droppedLines() const { return dropped_; }
  // Bytes of text of the kept output lines (the note not counted).
  size_t keptBytes() const { return bytes_; }

  // Splits a chunk at its line feeds. When the previous chunk left its last line open and that
  // line is still the newest, a chunk of the same kind continues it while the joined line stays
  // within kMaxBytes; otherwise its rest is a line of its own. A line longer than kMaxBytes
  // keeps its first kMaxBytes bytes (cut at a character boundary).
  void append(const ToolOutputChunk& chunk);

  // The last chunk of that kind left its last line open.
  bool isOpen(ToolOutputChunk::Kind kind) const {
    return kind == ToolOutputChunk::Kind::stdout_ ? openStdout_ : kind == ToolOutputChunk::Kind::stderr_ && openStderr_;
  }

 private:
  void push(TerminalLine::Kind kind, std::string_view text);
  void trim();

  std::deque<TerminalLine> lines_;
  size_t dropped_ = 0;
  size_t bytes_ = 0;
  // Per output kind: its last chunk left its last line open.
  bool openStdout_ = false;
  bool openStderr_ = false;
};

struct LiveInvocation {
  enum class Phase { streaming, executing, finished };

  std::string id;
  std::optional<int64_t> streamIndex;  // only for calls announced while the reply streamed
  std::string name;
  std::string argumentsJSON;
  Phase phase = Phase::streaming;
  InvocationOutput output;
  std::optional<ToolResult> result;
  std::optional<int32_t> exitCode;
  std::optional<PolicyDecisionRecord> policyDecision;
  std::optional<std::string> editedPayload;  // what ran instead, when the user edited the command
  std::vector<std::string> limitNotes;       // what the limit refused and what followed
  std::optional<ExecutionLimit> ranAgainUnder;  // the last run's limit, when it ran once more

  // A recorded call: finished, no stream index, no output.
  static LiveInvocation from(const AgentToolInvocation& invocation);

  // The value of the first of "command", "script", "path" that is a string in the arguments
  // read as a JSON object; otherwise the arguments themselves.
  std::string displayPayload() const;
};

struct LiveStep {
  Uuid id;
  int64_t index = 0;
  AgentStepStatus status = AgentStepStatus::streaming;
  std::string thinking;
  std::string text;
  std::vector<LiveInvocation> invocations;
  Date startedAt = now();
  std::optional<Date> finishedAt;
  std::optional<int64_t> inputTokens;
  std::optional<int64_t> outputTokens;

  static LiveStep from(const AgentStep& step);

  // No invocations, completed, with text: the run's answer.
  bool isFinalAnswer() const;
};

// One entry of the live timeline; its id is the step's or the record's.
struct RunEntry {
  std::variant<LiveStep, CompactionRecord> value;

  const Uuid& id() const;
  LiveStep* step() { return std::get_if<LiveStep>(&value); }
  const LiveStep* step() const { return std::get_if<LiveStep>(&value); }
  const CompactionRecord* compaction() const { return std::get_if<CompactionRecord>(&value); }
};

// The string value of the first of "command", "script", "path" in arguments that form a JSON
// object; nullopt otherwise.
std::optional<std::string> payloadArgument(std::string_view argumentsJSON);

// The one-line preview of a call for the terminal's command line: a bash call's command alone,
// "<tool>: <value>" for other tools with such an argument, else the tool's name.
std::string payloadPreview(const ToolCall& call);

}  // namespace velta
