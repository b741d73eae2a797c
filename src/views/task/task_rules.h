// The task page's pure rules: what may run, what the history shows, the texts of the cards and
// notices, the follow-the-bottom rule and which attachment files are taken. Plain functions of
// their inputs, without widgets; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_step.h"
#include "model/agent_task.h"
#include "model/ai_model.h"
#include "model/run_records.h"
#include "runtime/agent_configuration.h"
#include "runtime/compaction_record.h"
#include "runtime/loop_guard.h"
#include "safety/terms/action_request.h"
#include "safety/terms/risk_assessment.h"
#include "state/live_run_entries.h"
#include "ui/design/velta_color.h"

namespace velta {

// The system's own texts that differ on this desktop, kept in one place.
struct TaskPageTexts {
  static constexpr std::string_view placeholder = "What should I do on your computer?";
  static constexpr std::string_view revealWorkspace = "Reveal workspace in file manager";
  static constexpr std::string_view runHelp = "Run (Ctrl+Return)";
  static constexpr std::string_view stopHelp = "Stop the run (Ctrl+.)";
  static constexpr std::string_view systemPromptPlaceholder =
      "The full system prompt is assembled when a run starts (role, tools, workspace, safety expectations, "
      "done-signal).";
};

// The icon drawn for a tool; exact names only, anything else is the generic tool icon.
std::string_view toolSymbolName(std::string_view toolName);

// Why the task cannot run now, or nullopt. `hasKey` is the key lookup for the model's provider.
std::optional<std::string> inputDisabledReason(const std::optional<AIModel>& model, bool hasKey);

// The run button may start a run: no disabled reason and text that is not blank.
bool canRunText(std::string_view text, bool hasDisabledReason);

// The steps a stored run shows as cards: its last tool-free step is its answer, shown by the
// answer bubble, so it is dropped only when the run completed; otherwise its words would show
// nowhere.
std::vector<AgentStep> historySteps(const TaskMessage& message);
// How many of the message's first steps historySteps() keeps, without copying them.
size_t historyStepCount(const TaskMessage& message);

// The listed task of that id itself, or nullptr: a long history is megabytes, too much to copy
// on every change the page follows. Valid until the list next changes.
const AgentTask* storedTask(const std::vector<AgentTask>& tasks, const Uuid& id);

// "50 steps · 500K tokens · 30 min"; a wall-clock budget that is not a finite, representable
// number of seconds shows "—" for the minutes.
std::string budgetsText(const LoopGuardConfiguration& configuration);
std::string usedText(int64_t steps, int64_t tokens);

// A notice's look: icon, text and colour.
struct NoticeLook {
  std::string symbol;
  std::string text;
  ColorToken color = ColorToken::textTertiary;
};
// The outcome line under a stored run; nullopt for a completed run (the answer bubble shows it).
std::optional<NoticeLook> outcomeNotice(const AgentRunOutcome& outcome);
NoticeLook errorNotice(std::string text);
// A record of the run that could not be written: the run may have done its work, but its account
// is missing.
NoticeLook warningNotice(std::string text);
// The task's latest change could not be written; the page keeps it and the next change retries.
NoticeLook unsavedNotice(std::string_view reason);
// Under a stored run that did not keep all its records: for a completed run, why its task failed
// all the same; then a warning for each record not kept. Then a warning for each line the checks
// after its commands said beside its steps. None when all was kept and the checks said nothing so.
std::vector<NoticeLook> notKeptNotices(const TaskMessage& message);

// A cheap change signal of the conversation's tail, in wrapping unsigned arithmetic.
uint64_t contentFingerprint(size_t messageCount, const std::vector<RunEntry>& entries, bool pendingApproval,
                            bool guardTrip);
// Pinned while the bottom marker is within 60 points below the visible area (strictly).
bool pinnedToBottom(double markerTop, double visibleHeight);
bool showsJumpPill(bool pinned, bool running);

// Step card values.
struct StepStatusLook {
  bool shown = false;
  bool progress = false;  // a spinner instead of a symbol
  std::string text;
  std::string symbol;
  ColorToken color = ColorToken::textSecondary;
};
StepStatusLook stepStatusLook(AgentStepStatus status, bool isLive);
// A call the app ended during (its result is the interrupted note), or one that never ran (the
// gate refused it, the run was stopped or the app ended while its approval card was open), and a
// stored step holding one: shown "Interrupted", or "Not run", with the note or refusal under the
// call's command.
bool isInterruptedCall(const LiveInvocation& invocation);
bool isNotRunCall(const LiveInvocation& invocation);
StepStatusLook stepStatusLook(const LiveStep& step, bool isLive);
std::string thinkingTitle(const LiveStep& step, bool isLive);
bool showsCaret(const LiveStep& step, bool isLive);
std::optional<std::string> tokenLine(const LiveStep& step);

// Tool invocation values.
inline constexpr size_t kCollapsedOutputLines = 12;
inline constexpr size_t kResultPreviewCharacters = 600;
inline constexpr size_t kCommandPreviewLines = 40;
inline constexpr size_t kCommandPreviewBytes = 8000;
bool outputCollapsed(size_t lineCount, bool expanded);
std::string expandButtonText(size_t hiddenLines);
// "exit <n>"; for a shell or AppleScript call without an exit code "not run" (isNotRunCall),
// "interrupted" (isInterruptedCall) or "failed"; none otherwise.
std::optional<std::string> exitCodeText(const LiveInvocation& invocation);
// The symbol after a finished call with a result: a slashed circle for one that never ran, a
// warning triangle for one the app ended during, else a cross or a check by the result's error flag.
struct PhaseSymbolLook {
  std::string symbol;
  ColorToken color;
};
std::optional<PhaseSymbolLook> phaseSymbolLook(const LiveInvocation& invocation);
std::optional<std::string> policyBadgeText(const LiveInvocation& invocation);
// The chip of a call a person let run once more after its limit refused something, naming the
// limit that run was held to; none for any other call.
std::optional<std::string> ranAgainBadgeText(const LiveInvocation& invocation);
ColorToken outputLineColor(TerminalLine::Kind kind);
bool showsCommandBlock(const LiveInvocation& invocation);
// The command the card shows: the one that ran, which is the user's edit when there was one, cut
// by commandPreview.
std::string commandShown(const LiveInvocation& invocation);
// A command as the card lays it out: at most kCommandPreviewLines lines and kCommandPreviewBytes
// bytes (never inside a character), then "… [<n> bytes in all — the rest is not shown]". A call
// may carry megabytes; the card stays quick to lay out and the record keeps the whole text.
std::string commandPreview(std::string_view command);
// Under an edited command, what the model had asked for; none when the command ran as asked.
std::optional<std::string> editedFromCaption(const LiveInvocation& invocation);
// The result text shown when not expanded: the first 600 characters and "…" when longer.
std::string resultPreview(std::string_view content, bool expanded, bool* truncated = nullptr);

// Run card texts.
std::string guardTripReasonText(LoopGuardTripReason reason);
std::string guardTripTitle(const LoopGuardTrip& trip);
std::string approvalKindText(ActionRequest::Kind kind);
ColorToken riskColor(RiskAssessment::Level level);
std::string riskBadgeText(RiskAssessment::Level level);
bool offersApproveAndRemember(const ActionRequest& action, const RiskAssessment& risk);
// The approval card's list of what "Approve & Remember" stores: each allow-rule pattern quoted
// and made visible, one a line, or what happens when it stores none.
std::string rememberedPatternsText(const std::vector<std::string>& patterns);
// A long answer is laid out a part at a time, on demand: one part is at most this many bytes,
// and at most this many blocks (runs of lines between blank lines), since every block costs
// widgets to make and lay out, however few bytes it holds.
inline constexpr size_t kAnswerPartBytes = 16 * 1024;
inline constexpr size_t kAnswerPartBlocks = 24;
// Where the part of `text` that starts at `start` ends: after its `blocks`-th block (at a blank
// line outside fenced code within `limit` bytes) when more text follows; else the whole rest when it fits in `limit` bytes; otherwise after the last blank
// line outside fenced code within the limit, else after the last line break, else at the last
// whole character.
size_t answerPartEnd(std::string_view text, size_t start, size_t limit = kAnswerPartBytes,
                     size_t blocks = kAnswerPartBlocks);

// Whole numbers as the user's locale writes them; the default writes plain decimal digits.
using WholeNumberFormat = std::function<std::string(int64_t)>;
std::string plainWholeNumber(int64_t value);
std::string compactionText(const CompactionRecord& record, const WholeNumberFormat& number = plainWholeNumber);
// "step " and the index the trip carries, unadjusted.
std::string guardTripStepText(const LoopGuardTrip& trip, const WholeNumberFormat& number = plainWholeNumber);

// Attachments: the block appended for a file, and whether a file's bytes are taken.
inline constexpr uint64_t kUnlistedAttachmentLimit = 512'000;  // bytes, exclusive
inline constexpr uint64_t kListedAttachmentLimit = 16ull * 1024 * 1024;
bool isListedTextExtension(std::string_view extension);  // lower-case, without the dot
std::string attachmentBlock(std::string_view fileName, std::string_view contents);
// Whether a regular file of `size` bytes with that name may be read at all.
bool attachmentSizeAllowed(std::string_view fileName, uint64_t size);
// The block for a read file, or nullopt when its bytes are refused (not UTF-8, too large).
std::optional<std::string> ingestDecision(std::string_view fileName, std::string_view bytes);

}  // namespace velta
