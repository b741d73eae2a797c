#include "views/task/task_rules.h"

#include "platform/visible_text.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "model/json_coding.h"
#include "model/provider_id.h"
#include "platform/text.h"
#include "safety/terms/action_kind_text.h"
#include "tools/not_run_text.h"
#include "state/task_rules.h"

namespace velta {

std::string_view toolSymbolName(std::string_view toolName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> table{{
      {"bash", "terminal"},
      {"osascript", "applescript"},
      {"read_file", "doc.text"},
      {"write_file", "square.and.pencil"},
      {"edit_file", "pencil.line"},
      {"list_dir", "folder"},
      {"search_files", "text.magnifyingglass"},
      {"update_plan", "checklist"},
  }};
  for (const auto& [name, symbol] : table)
    if (name == toolName) return symbol;
  return "wrench.and.screwdriver";
}

std::optional<std::string> inputDisabledReason(const std::optional<AIModel>& model, bool hasKey) {
  if (!model) return "Choose a model to run agent tasks.";
  if (!hasKey) return "Add an API key for " + std::string(providerDisplayName(model->provider)) + " to run.";
  if (!model->agentCapable()) return model->displayName + " has limited tool use — agent runs may be unreliable.";
  return std::nullopt;
}

bool canRunText(std::string_view text, bool hasDisabledReason) {
  return !hasDisabledReason && !isOnlyWhitespaceAndNewlines(text);
}

size_t historyStepCount(const TaskMessage& message) {
  if (!message.steps) return 0;
  return message.steps->size() - (endsWithAnswerStep(message) ? 1 : 0);
}

std::vector<AgentStep> historySteps(const TaskMessage& message) {
  if (!message.steps) return {};
  return {message.steps->begin(), message.steps->begin() + static_cast<std::ptrdiff_t>(historyStepCount(message))};
}

std::string budgetsText(const LoopGuardConfiguration& configuration) {
  const double seconds = configuration.wallClockBudget;
  std::string minutes = "—";
  // Beyond 2^53 s the quotient is no longer a whole count worth showing; never cast such a value.
  if (std::isfinite(seconds) && seconds >= 0 && seconds < 9.0e15)
    minutes = std::to_string(static_cast<int64_t>(std::floor(seconds / 60)));
  return std::to_string(configuration.maxSteps) + " steps · " + std::to_string(configuration.tokenBudget / 1000) +
         "K tokens · " + minutes + " min";
}

std::string usedText(int64_t steps, int64_t tokens) {
  return std::to_string(steps) + " steps · " + std::to_string(tokens) + " tokens";
}

const AgentTask* storedTask(const std::vector<AgentTask>& tasks, const Uuid& id) {
  const auto found = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& task) { return task.id == id; });
  return found == tasks.end() ? nullptr : &*found;
}

std::optional<NoticeLook> outcomeNotice(const AgentRunOutcome& outcome) {
  switch (outcome.kind) {
    case AgentRunOutcome::Kind::completed: return std::nullopt;
    case AgentRunOutcome::Kind::failed: return NoticeLook{"xmark.circle.fill", outcome.text, ColorToken::danger};
    case AgentRunOutcome::Kind::stoppedByUser:
      return NoticeLook{"stop.circle", "Run stopped — " + outcome.text, ColorToken::textTertiary};
    case AgentRunOutcome::Kind::cancelled: return NoticeLook{"slash.circle", "Run cancelled.", ColorToken::textTertiary};
  }
  return std::nullopt;
}

NoticeLook errorNotice(std::string text) {
  return NoticeLook{"exclamationmark.triangle.fill", std::move(text), ColorToken::danger};
}

NoticeLook unsavedNotice(std::string_view reason) {
  return errorNotice("This task could not be saved: " + std::string(reason) +
                     ". Its changes are kept while the app runs and saved again with the next change.");
}

NoticeLook warningNotice(std::string text) {
  return NoticeLook{"exclamationmark.triangle.fill", std::move(text), ColorToken::warning};
}

std::vector<NoticeLook> notKeptNotices(const TaskMessage& message) {
  std::vector<NoticeLook> notices;
  if (message.notKept && !message.notKept->empty()) {
    if (message.outcome && message.outcome->kind == AgentRunOutcome::Kind::completed)
      notices.push_back(errorNotice("Run completed, but not all of it was kept."));
    for (const std::string& line : *message.notKept) notices.push_back(warningNotice(line));
  }
  if (message.checks) {
    for (const std::string& line : *message.checks) notices.push_back(warningNotice(line));
  }
  return notices;
}


uint64_t contentFingerprint(size_t messageCount, const std::vector<RunEntry>& entries, bool pendingApproval,
                            bool guardTrip) {
  uint64_t f = 31u * static_cast<uint64_t>(messageCount) + 7u * static_cast<uint64_t>(entries.size());
  if (!entries.empty()) {
    if (const LiveStep* step = entries.back().step()) {
      // Bytes, not characters: counted on every flush, and a call may carry megabytes.
      f += step->text.size() + step->thinking.size();
      for (const LiveInvocation& invocation : step->invocations)
        f += invocation.argumentsJSON.size() + invocation.output.lines().size();
    }
  }
  if (pendingApproval) f += 1;
  if (guardTrip) f += 3;
  return f;
}

bool pinnedToBottom(double markerTop, double visibleHeight) { return markerTop < visibleHeight + 60; }
bool showsJumpPill(bool pinned, bool running) { return !pinned && running; }

StepStatusLook stepStatusLook(AgentStepStatus status, bool isLive) {
  switch (status) {
    case AgentStepStatus::streaming:
      return isLive ? StepStatusLook{true, true, "Thinking", "", ColorToken::textSecondary} : StepStatusLook{};
    case AgentStepStatus::awaitingApproval:
      return {true, false, "Awaiting approval", "hand.raised", ColorToken::warning};
    case AgentStepStatus::executing: return {true, isLive, "Running tools", "", ColorToken::textSecondary};
    case AgentStepStatus::completed: return {};
    case AgentStepStatus::failed: return {true, false, "Failed", "xmark.circle", ColorToken::danger};
    case AgentStepStatus::cancelled: return {true, false, "Cancelled", "slash.circle", ColorToken::textTertiary};
  }
  return {};
}

bool isNotRunCall(const LiveInvocation& invocation) {
  if (!invocation.result || !invocation.result->isError) return false;
  const std::string& text = invocation.result->content;
  // The gate's refusals, a cancel at the approval card among them, and the app's end while the
  // card was open: the command never started.
  return text == kNotRunCallText || text.starts_with(kCommandNotRunText) || text.starts_with(kScriptNotRunText);
}

bool isInterruptedCall(const LiveInvocation& invocation) {
  return invocation.result && invocation.result->isError &&
         (invocation.result->content == kInterruptedCallText || isNotRunCall(invocation));
}

StepStatusLook stepStatusLook(const LiveStep& step, bool isLive) {
  if (!isLive && step.status == AgentStepStatus::cancelled) {
    // What the app's end did to the step, as its record says: a call that never ran is no cancel.
    if (std::any_of(step.invocations.begin(), step.invocations.end(), isNotRunCall))
      return {true, false, "Not run", "hand.raised", ColorToken::warning};
    if (std::any_of(step.invocations.begin(), step.invocations.end(), isInterruptedCall))
      return {true, false, "Interrupted", "exclamationmark.triangle", ColorToken::warning};
  }
  return stepStatusLook(step.status, isLive);
}

std::string thinkingTitle(const LiveStep& step, bool isLive) {
  return isLive && step.status == AgentStepStatus::streaming && step.text.empty() ? "Thinking…" : "Thought process";
}

bool showsCaret(const LiveStep& step, bool isLive) {
  return isLive && step.text.empty() && step.status == AgentStepStatus::streaming && step.invocations.empty();
}

std::optional<std::string> tokenLine(const LiveStep& step) {
  if (!step.inputTokens || !step.outputTokens) return std::nullopt;
  return std::to_string(*step.inputTokens) + "→" + std::to_string(*step.outputTokens) + " tok";
}

bool outputCollapsed(size_t lineCount, bool expanded) { return !expanded && lineCount > kCollapsedOutputLines; }

std::string expandButtonText(size_t hiddenLines) {
  return "… " + std::to_string(hiddenLines) + " earlier line" + (hiddenLines == 1 ? "" : "s") + " — show all";
}

std::optional<std::string> exitCodeText(const LiveInvocation& invocation) {
  if (!invocation.result || (invocation.name != "bash" && invocation.name != "osascript")) return std::nullopt;
  if (invocation.exitCode) return "exit " + std::to_string(*invocation.exitCode);
  // Neither failed: one never ran, and how the other ended is not known.
  if (isNotRunCall(invocation)) return "not run";
  if (isInterruptedCall(invocation)) return "interrupted";
  if (invocation.result->isError) return "failed";
  return std::nullopt;
}

std::optional<PhaseSymbolLook> phaseSymbolLook(const LiveInvocation& invocation) {
  if (invocation.phase != LiveInvocation::Phase::finished || !invocation.result) return std::nullopt;
  if (isNotRunCall(invocation)) return PhaseSymbolLook{"slash.circle", ColorToken::textTertiary};
  if (isInterruptedCall(invocation)) return PhaseSymbolLook{"exclamationmark.triangle", ColorToken::warning};
  if (invocation.result->isError) return PhaseSymbolLook{"xmark.circle.fill", ColorToken::danger};
  return PhaseSymbolLook{"checkmark.circle.fill", ColorToken::success};
}

std::optional<std::string> policyBadgeText(const LiveInvocation& invocation) {
  if (!invocation.policyDecision) return std::nullopt;
  switch (invocation.policyDecision->ruling) {
    case PolicyDecisionRecord::Ruling::autoAllowed: return std::nullopt;
    case PolicyDecisionRecord::Ruling::approvedByUser: return "approved";
    case PolicyDecisionRecord::Ruling::editedAndApproved: return "edited & approved";
    case PolicyDecisionRecord::Ruling::denied: return "denied";
  }
  return std::nullopt;
}

std::optional<std::string> ranAgainBadgeText(const LiveInvocation& invocation) {
  if (!invocation.ranAgainUnder) return std::nullopt;
  switch (*invocation.ranAgainUnder) {
    case ExecutionLimit::readOnly: return "run again · read-only";
    case ExecutionLimit::workspace: return "run again · workspace limit";
    case ExecutionLimit::none: return "run again · no limit";
  }
  return std::nullopt;
}

ColorToken outputLineColor(TerminalLine::Kind kind) {
  switch (kind) {
    case TerminalLine::Kind::command:
    case TerminalLine::Kind::stdout_: return ColorToken::textSecondary;
    case TerminalLine::Kind::stderr_: return ColorToken::danger;
    case TerminalLine::Kind::note:
    case TerminalLine::Kind::meta: return ColorToken::textTertiary;
  }
  return ColorToken::textTertiary;
}

bool showsCommandBlock(const LiveInvocation& invocation) {
  return invocation.name != "update_plan" && !commandShown(invocation).empty();
}

namespace {

// Arguments longer than this are not parsed into a document for the card: they are read through
// once, keeping only the payload's first part (a call may carry megabytes, and the card is made on
// the main thread).
constexpr size_t kWholeParseBytes = 1 << 20;

// The nesting JSONValue::parse refuses: arrays and objects more than this deep.
constexpr size_t kDeepestNesting = 512;

// The payload of long arguments as displayPayload() finds it, kept only as far as the card shows
// it: its first `keep` bytes (or more, to the end of a character) and its whole length.
struct PayloadPrefix {
  std::string text;
  size_t bytes = 0;
};

// Reads arguments with the JSON library's own reader, which refuses what a whole parse refuses,
// without building the document: only the payload members at the top are kept.
class PayloadReader final : public nlohmann::json_sax<Json> {
 public:
  explicit PayloadReader(size_t keep) : keep_(keep) {}

  // The first of "command", "script" and "path" holding a string, as payloadArgument() takes it.
  std::optional<PayloadPrefix> payload() {
    if (!object_) return std::nullopt;
    for (auto& member : found_)
      if (member) return std::move(member);
    return std::nullopt;
  }

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  bool string(string_t& text) override {
    if (depth_ != 1 || !member_) return other();
    size_t cut = std::min(keep_, text.size());
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    // A repeated key: the last one counts, as when parsed whole.
    found_[*member_] = PayloadPrefix{text.substr(0, cut), text.size()};
    return true;
  }
  bool start_object(size_t) override {
    if (depth_ == 0) object_ = true;
    return open();
  }
  bool start_array(size_t) override { return open(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      const auto at = std::find(kKeys.begin(), kKeys.end(), name);
      member_ = at == kKeys.end() ? std::nullopt : std::optional(size_t(at - kKeys.begin()));
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static constexpr std::array<std::string_view, 3> kKeys{"command", "script", "path"};

  // A value that is not a payload string: a payload key holding it holds no payload.
  bool other() {
    if (depth_ == 1 && member_) found_[*member_].reset();
    return true;
  }
  bool open() {
    other();
    return ++depth_ <= kDeepestNesting;
  }
  bool close() {
    --depth_;
    return true;
  }

  size_t keep_;
  size_t depth_ = 0;
  bool object_ = false;
  std::optional<size_t> member_;
  std::array<std::optional<PayloadPrefix>, 3> found_;
};

std::optional<PayloadPrefix> payloadPrefix(std::string_view json, size_t prefixBytes) {
  PayloadReader reader(prefixBytes);
  if (!Json::sax_parse(json, &reader)) return std::nullopt;
  return reader.payload();
}

// `command` is the first part of a text of `bytes` bytes in all.
std::string previewOf(std::string_view command, size_t bytes) {
  size_t end = 0;
  size_t lines = 0;
  while (end < command.size() && end < kCommandPreviewBytes) {
    if (command[end] == '\n' && ++lines == kCommandPreviewLines) break;
    ++end;
  }
  if (end >= bytes) return std::string(command);
  while (end > 0 && (static_cast<unsigned char>(command[end]) & 0xC0) == 0x80) --end;
  return std::string(command.substr(0, end)) + "\n… [" + std::to_string(bytes) + " bytes in all — the rest is not shown]";
}

// The payload the model asked for, as the card shows it.
std::string askedPreview(const LiveInvocation& invocation) {
  if (invocation.argumentsJSON.size() <= kWholeParseBytes) return commandPreview(invocation.displayPayload());
  if (auto prefix = payloadPrefix(invocation.argumentsJSON, kCommandPreviewBytes + 4))
    return previewOf(prefix->text, prefix->bytes);
  return commandPreview(invocation.argumentsJSON);
}

}  // namespace

std::string commandShown(const LiveInvocation& invocation) {
  return invocation.editedPayload ? commandPreview(*invocation.editedPayload) : askedPreview(invocation);
}

std::string commandPreview(std::string_view command) { return previewOf(command, command.size()); }

std::optional<std::string> editedFromCaption(const LiveInvocation& invocation) {
  if (!invocation.editedPayload) return std::nullopt;
  const std::string& edited = *invocation.editedPayload;
  const std::string caption = "Edited before approval — the model's version: ";
  if (invocation.argumentsJSON.size() <= kWholeParseBytes) {
    const std::string asked = invocation.displayPayload();
    if (asked == edited) return std::nullopt;
    return caption + commandPreview(asked);
  }
  // Long arguments are read whole only when they may be what ran.
  const auto prefix = payloadPrefix(invocation.argumentsJSON, kCommandPreviewBytes + 4);
  if (!prefix) {
    if (invocation.argumentsJSON == edited) return std::nullopt;
    return caption + commandPreview(invocation.argumentsJSON);
  }
  if (prefix->bytes == edited.size() && invocation.displayPayload() == edited) return std::nullopt;
  return caption + previewOf(prefix->text, prefix->bytes);
}

std::string resultPreview(std::string_view content, bool expanded, bool* truncated) {
  if (truncated) *truncated = false;
  if (expanded) return std::string(content);
  const QString string = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  size_t count = 0;
  qsizetype cut = 0;
  while (count < kResultPreviewCharacters) {
    const qsizetype next = finder.toNextBoundary();
    if (next == -1) return std::string(content);
    cut = next;
    ++count;
  }
  if (finder.toNextBoundary() == -1) return std::string(content);
  if (truncated) *truncated = true;
  return string.left(cut).toStdString() + "…";
}

std::string guardTripReasonText(LoopGuardTripReason reason) {
  switch (reason) {
    case LoopGuardTripReason::maxSteps: return "step limit reached";
    case LoopGuardTripReason::tokenBudget: return "token budget reached";
    case LoopGuardTripReason::wallClockBudget: return "time budget reached";
    case LoopGuardTripReason::repetition: return "repeating a failing action";
    case LoopGuardTripReason::stall: return "no progress detected";
  }
  return {};
}

std::string guardTripTitle(const LoopGuardTrip& trip) { return "Run paused — " + guardTripReasonText(trip.reason); }

std::string approvalKindText(ActionRequest::Kind kind) { return std::string(actionKindText(kind)); }

ColorToken riskColor(RiskAssessment::Level level) {
  switch (level) {
    case RiskAssessment::Level::safe: return ColorToken::success;
    case RiskAssessment::Level::mutating: return ColorToken::warning;
    case RiskAssessment::Level::destructive:
    case RiskAssessment::Level::elevated: return ColorToken::danger;
  }
  return ColorToken::danger;
}

std::string riskBadgeText(RiskAssessment::Level level) {
  switch (level) {
    case RiskAssessment::Level::safe: return "safe";
    case RiskAssessment::Level::mutating: return "mutating";
    case RiskAssessment::Level::destructive: return "destructive";
    case RiskAssessment::Level::elevated: return "elevated";
  }
  return {};
}

bool offersApproveAndRemember(const ActionRequest& action, const RiskAssessment& risk) {
  return action.kind == ActionRequest::Kind::shellCommand &&
         (risk.level == RiskAssessment::Level::safe || risk.level == RiskAssessment::Level::mutating);
}

std::string rememberedPatternsText(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return "No rule — this command is approved this once only.";
  std::string text;
  for (const std::string& pattern : patterns) {
    if (!text.empty()) text += '\n';
    text += "“" + visibleText(pattern) + "”";
  }
  return text;
}

size_t answerPartEnd(std::string_view text, size_t start, size_t limit, size_t blocks) {
  if (start >= text.size()) return text.size();
  const bool fits = text.size() - start <= limit;
  const size_t end = fits ? text.size() : start + limit;
  size_t blank = 0;
  size_t line = 0;
  size_t counted = 0;
  bool fenced = false;
  bool inBlock = false;
  size_t at = start;
  while (at < end) {
    const size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos || feed >= end) break;
    std::string_view content = text.substr(at, feed - at);
    size_t indent = 0;
    while (indent < content.size() && indent < 4 && content[indent] == ' ') ++indent;
    if (indent < 4 && (content.substr(indent).starts_with("```") || content.substr(indent).starts_with("~~~")))
      fenced = !fenced;
    const bool empty = content.find_first_not_of(" \t\r") == std::string_view::npos;
    if (empty && !fenced) {
      // Cut after this block only when a block follows, so no part holds blank lines alone.
      if (inBlock && ++counted >= blocks && text.find_first_not_of(" \t\r\n", feed + 1) != std::string_view::npos)
        return feed + 1;
      inBlock = false;
      blank = feed + 1;
    } else {
      inBlock = true;
    }
    line = feed + 1;
    at = feed + 1;
  }
  if (fits) return text.size();
  if (blank > start) return blank;
  if (line > start) return line;
  // No line break: cut before a UTF-8 continuation byte never.
  size_t cut = end;
  while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut > start ? cut : end;
}

std::string plainWholeNumber(int64_t value) { return std::to_string(value); }

std::string compactionText(const CompactionRecord& record, const WholeNumberFormat& number) {
  return "Compacted " + number(record.summarizedSteps) + " step" + (record.summarizedSteps == 1 ? "" : "s") +
         " — ~" + number(record.beforeTokens) + " → ~" + number(record.afterTokens) + " tokens in context";
}

std::string guardTripStepText(const LoopGuardTrip& trip, const WholeNumberFormat& number) {
  return "step " + number(trip.stepIndex);
}

bool isListedTextExtension(std::string_view extension) {
  static constexpr std::array<std::string_view, 36> listed{
      "txt", "md",  "markdown", "csv", "json", "yaml", "yml", "xml", "log", "swift", "py",   "js",
      "ts",  "jsx", "tsx",      "html", "css", "sh",   "zsh", "bash", "sql", "go",   "rs",   "c",
      "h",   "cpp", "hpp",      "m",    "mm",  "java", "rb",  "php",  "toml", "ini", "cfg", "tex"};
  for (std::string_view item : listed)
    if (item == extension) return true;
  return false;
}

namespace {
std::string lowerExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(fileName.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}
}  // namespace

std::string attachmentBlock(std::string_view fileName, std::string_view contents) {
  std::string block = "\n\n--- ";
  block.append(fileName).append(" ---\n").append(contents).append("\n--- end ").append(fileName).append(" ---\n");
  return block;
}

bool attachmentSizeAllowed(std::string_view fileName, uint64_t size) {
  return isListedTextExtension(lowerExtension(fileName)) ? size <= kListedAttachmentLimit
                                                          : size < kUnlistedAttachmentLimit;
}

std::optional<std::string> ingestDecision(std::string_view fileName, std::string_view bytes) {
  if (!attachmentSizeAllowed(fileName, bytes.size())) return std::nullopt;
  if (!isValidUtf8(bytes)) return std::nullopt;
  return attachmentBlock(fileName, bytes);
}

}  // namespace velta
