// The end of a run, the title request and the run controls of RunController.
// The engine first: Qt's `emit` macro would break its headers.
#include "runtime/agent_loop.h"
#include "state/run_controller.h"

#include <chrono>

#include "platform/text.h"
#include "runtime/internal_files.h"
#include "runtime/transcript.h"
#include "state/background_work.h"
#include "state/run_title.h"
#include "state/task_rules.h"
#include "state/task_store.h"
#include "state/task_texts.h"

namespace velta {

namespace {

// What endingFor() makes of an outcome: the feed's closing line, the message's text and the task's
// status.
struct Ending {
  std::string line;
  std::string text;
  AgentTaskStatus status;
};

// Text and status come from runEnding(); only the feed line is chosen here. A failed outcome with
// the text "disk full" gives "✘ run failed — disk full". The cancelled case breaks out to the last
// return, whose line carries no reason.
Ending endingFor(const AgentRunOutcome& outcome) {
  RunEnding stored = runEnding(outcome);
  switch (outcome.kind) {
    case AgentRunOutcome::Kind::completed:
      return {"✔ run completed", std::move(stored.text), stored.status};
    case AgentRunOutcome::Kind::failed:
      return {"✘ run failed — " + outcome.text, std::move(stored.text), stored.status};
    case AgentRunOutcome::Kind::stoppedByUser:
      return {"■ run stopped — " + outcome.text, std::move(stored.text), stored.status};
    case AgentRunOutcome::Kind::cancelled:
      break;
  }
  return {"■ run cancelled", std::move(stored.text), stored.status};
}

}  // namespace

// Filled on a worker by finish() and moved to the main thread. storeRun() may still replace its
// line and status when records were lost.
struct RunController::StoredRun {
  AgentRunOutcome outcome;  // as the task keeps it
  std::string line;         // the feed's last line
  std::string text;         // the message's text
  AgentTaskStatus status;
  std::vector<AgentStep> steps;
};

// While a start is prepared there is no loop to call, so the call waits in startingControls_. With
// no run at all it is dropped. Otherwise the posted control holds its own reference to the loop,
// so it stays valid when finish() lets go of loop_ before the control has run.
template <typename Call>
void RunController::callLoop(Call call) {
  if (starting_) {
    startingControls_.push_back([call](AgentLoop& loop, PolicyEngine&) { call(loop); });
    return;
  }
  if (!loop_) return;
  postControl([loop = loop_, call = std::move(call)] { call(*loop); });
}

// The hook is copied when the control is posted, so replacing it later does not affect controls
// already queued. A hook that throws keeps its control from running.
void RunController::postControl(std::function<void()> control) {
  controls_.post([hook = controlHook_, control = std::move(control)] {
    if (hook) hook();
    control();
  });
}

void RunController::controlFailed(std::string message) {
  // With no loop, or once the run has ended, there is nothing left to cancel, so the message only
  // goes to the feed.
  if (!loop_ || finishing_) {
    appendMeta("✘ " + message);
    return;
  }
  // The first failure is the reason that counts; later ones do not overwrite it.
  if (!controlFailure_) controlFailure_ = std::move(message);
  denyAllApprovals();
  if (pendingApproval_) {
    pendingApproval_.reset();
    state_.approvalPending = false;
    emit pendingApprovalChanged();
  }
  // At once, not behind the controls: their queue is what failed.
  loop_->cancel();
}

// Runs once per run: finishing_ turns further calls away until storeRun() clears it. Until then
// isRunning_ stays true and runLock_ is held, so the controller does not count as settled while
// the texts are written out. Resetting loop_ makes controls given from here on do nothing.
void RunController::finish(AgentRunOutcome outcome) {
  if (finishing_) return;
  finishing_ = true;
  runEndedAt_ = now();
  loop_.reset();
  // The steps are the run's own, as its events left them: its transcript may be missing, cut or
  // another run's. Long texts are written out on a worker, the run stored when it is back.
  // Beside the task's other moved texts, which go when the task is deleted.
  TaskTexts taskTexts(store_ ? store_->textsFolder() : textsFolder(persistence_), taskID_);
  QPointer<RunController> self(this);
  BackgroundWork::instance().start([self, taskTexts = std::move(taskTexts), steps = std::exchange(state_.steps, {}),
                                    outcome = std::move(outcome)](std::stop_token) mutable {
    KeptTexts texts = keptTexts(taskTexts, Uuid(), outcome, std::move(steps));
    AgentRunOutcome kept{outcome.kind, std::move(texts.outcome)};
    // Made from the kept outcome, so feed line and message use the text as it is stored, and made
    // before the next statement moves that outcome away.
    Ending ending = endingFor(kept);
    StoredRun stored{std::move(kept), std::move(ending.line), std::move(ending.text), ending.status,
                     std::move(texts.steps)};
    // Both outcomes travel back: storeRun() publishes the run's own in outcome_ and puts the kept
    // one in the task's message.
    BackgroundWork::post(self, [outcome = std::move(outcome), stored = std::move(stored)](RunController& controller) mutable {
      controller.storeRun(std::move(outcome), std::move(stored));
    });
  });
}

// Main thread, second half of finish(). The run's state is closed and announced first, then the
// message is stored, and only then are the timeline, approvals, presenter and reader cleared.
void RunController::storeRun(AgentRunOutcome outcome, StoredRun stored) {
  finishing_ = false;
  std::vector<std::string> checks = std::exchange(runChecks_, {});
  const AgentRunOutcome::Kind kind = outcome.kind;
  // outcome_, isRunning_ and the lock are all settled before the first signal, so a slot that
  // reads the controller finds them in agreement.
  outcome_ = std::move(outcome);
  isRunning_ = false;
  runLock_.reset();
  emit outcomeChanged();
  emit isRunningChanged();

  // Empty when the store or the task has gone. The feed lines and the clearing below still happen
  // then, but no message is stored and nothing is rescanned.
  auto task = store_ ? store_->task(taskID_) : std::nullopt;
  if (kind == AgentRunOutcome::Kind::completed && state_.unwritten.any()) {
    // Its answer stands, but a run whose records were not all written is no success: the
    // command line exits 1 for it, and the task says it here.
    std::vector<std::string> lost;
    if (state_.unwritten.transcript) lost.push_back("transcript");
    if (state_.unwritten.auditLog) lost.push_back("audit log");
    if (state_.unwritten.workspaceState) lost.push_back("workspace state");
    std::string list;
    // The separator goes before each name but the first: a lost transcript and audit log give
    // "transcript, audit log".
    for (const std::string& what : lost) list += (list.empty() ? "" : ", ") + what;
    stored.line = "✘ run completed, but not all of it was kept (" + list + ")";
    // Only the task's status turns to failed. The outcome's kind stays completed, so the title
    // request below is still made.
    stored.status = AgentTaskStatus::failed;
  }
  appendMeta(std::move(stored.line));
  // Stays empty when every record was written, so the message then carries no list at all.
  std::optional<std::vector<std::string>> notKept;
  if (state_.unwritten.any()) {
    const auto root = workspaceRoot();
    notKept = unwrittenRecordLines(state_.unwritten, root ? root->string() : std::string());
    for (const std::string& line : *notKept) appendMeta("✘ " + line);
    emit unwrittenRecordsChanged();
  }
  if (task) {
    TaskMessage message;
    message.kind = TaskMessage::Kind::agentRun;
    message.text = std::move(stored.text);
    message.steps = std::move(stored.steps);
    // Copied, not moved: the controller goes on showing the plan after the run.
    message.plan = state_.plan;
    message.outcome = std::move(stored.outcome);
    // Kept with the run, so the task's failure still says why after the next run and a restart.
    message.notKept = std::move(notKept);
    if (!checks.empty()) message.checks = std::move(checks);
    task->messages.push_back(std::move(message));
    task->status = stored.status;
    // Moving the task out leaves the optional itself engaged, so the tests of `task` further down
    // still tell whether the task existed.
    store_->update(std::move(*task), true);
  }

  state_.entries.clear();
  emit entriesReset();
  denyAllApprovals();  // none should wait now; any left is refused rather than kept
  pendingApproval_.reset();
  state_.approvalPending = false;
  emit pendingApprovalChanged();
  state_.guardTrip.reset();
  emit guardTripChanged();
  presenter_.reset();
  // Does not wait for the reader's worker, which shares the link and leaves by itself after the
  // batch that ended the run.
  reader_.reset();
  // A deleted task's folder is about to go: nothing more is written into it.
  if (task && workspace_) refreshWorkspaceState();
  if (task && audit_) refreshAudit();
  if (kind == AgentRunOutcome::Kind::completed) generateTitleIfStillDefault();
  // A rescan started above has already raised rescans_, so this is false then and the rescan's own
  // return emits settled(). Without one, the signal comes from here.
  if (isSettled()) emit settled();
}

// Asks for a title only while the task still has the one derived from its first user message, and
// one request at a time. The comparison is made again when the answer arrives.
void RunController::generateTitleIfStillDefault() {
  if (titleInFlight_ || !titleContext_ || !store_) return;
  auto task = store_->task(taskID_);
  if (!task) return;
  auto first = std::find_if(task->messages.begin(), task->messages.end(),
                            [](const TaskMessage& m) { return m.kind == TaskMessage::Kind::user; });
  if (first == task->messages.end()) return;
  const std::string derived = AgentTask::titleFromPrompt(first->text);
  if (task->title != derived) return;

  titleInFlight_ = true;
  QPointer<RunController> self(this);
  QPointer<TaskStore> store = store_;
  // The request and the context are copied here on the main thread, so the worker reads nothing of
  // the controller.
  BackgroundWork::instance().start([self, store, context = *titleContext_, request = titleRequest(titleContext_->model, first->text),
                                    taskID = taskID_, derived](std::stop_token stop) {
    std::optional<std::string> title;
    try {
      title = cleanedTitle(context.client->complete(request, context.apiKey, stop).text);
    } catch (const std::exception&) {
      // A failed request leaves the title as it was.
    }
    // Posted whether or not the controller still lives, because the title belongs to the store.
    // Each pointer is tested by itself.
    BackgroundWork::postAlways([self, store, taskID, derived, title] {
      // The user may have renamed the task while the request ran; their title stays.
      if (title && store) {
        auto task = store->task(taskID);
        if (task && task->title == derived) store->rename(taskID, *title);
      }
      if (RunController* controller = self.data()) controller->titleInFlight_ = false;
    });
  });
}

// Approvals are denied here directly, while the loop's cancel goes through the controls' queue.
// During a start, that cancel is held until the run has begun.
void RunController::cancel() {
  denyAllApprovals();
  if (pendingApproval_) {
    pendingApproval_.reset();
    state_.approvalPending = false;
    emit pendingApprovalChanged();
  }
  callLoop([](AgentLoop& loop) { loop.cancel(); });
}

// The trip disappears and the status changes at once; the loop hears of it in its turn behind
// earlier controls.
void RunController::resumeAfterTrip(bool raisingBudget) {
  state_.guardTrip.reset();
  emit guardTripChanged();
  updateTaskStatus(AgentTaskStatus::running);
  callLoop([raisingBudget](AgentLoop& loop) { loop.resume(raisingBudget); });
}

// Leaves the task's status alone: storeRun() writes it once the run has ended.
void RunController::stopAfterTrip() {
  state_.guardTrip.reset();
  emit guardTripChanged();
  callLoop([](AgentLoop& loop) { loop.stop(); });
}

void RunController::setSafetyMode(SafetyMode mode) {
  if (!store_) return;
  auto task = store_->task(taskID_);
  if (!task || task->safetyMode == mode) return;
  // Stored in the task even when no run goes. An unchanged mode has returned above and posts no
  // control.
  task->safetyMode = mode;
  store_->update(std::move(*task), false);
  // Asked before policy_, which storeRun() leaves set: during a start it may still be the previous
  // run's, and the mode must reach the engine being prepared.
  if (starting_) {
    startingControls_.push_back([mode](AgentLoop&, PolicyEngine& policy) { policy.setMode(mode); });
  } else if (policy_) {
    postControl([policy = policy_, mode] { policy->setMode(mode); });
  }
}

void RunController::updateTaskStatus(AgentTaskStatus status) {
  if (!store_) return;
  auto task = store_->task(taskID_);
  if (!task || task->status == status) return;
  task->status = status;
  store_->update(std::move(*task), false);
}

void RunController::refreshWorkspaceState() {
  if (!workspace_) return;
  QPointer<RunController> self(this);
  // A count, not a flag, because rescans can overlap. With two under way, the first to return
  // leaves 1 and the controller unsettled; the second leaves 0 and may emit settled().
  ++rescans_;
  BackgroundWork::instance().start([self, workspace = workspace_](std::stop_token) {
    workspace->refreshScan();
    auto files = workspace->files();
    BackgroundWork::post(self, [files = std::move(files)](RunController& controller) mutable {
      controller.workspaceFiles_ = std::move(files);
      --controller.rescans_;
      emit controller.workspaceFilesChanged();
      if (controller.isSettled()) emit controller.settled();
    });
  });
}

void RunController::refreshAudit() {
  // Without a log, the request is remembered only while an adoption that may bring one is under
  // way; otherwise the flag is cleared.
  auditWanted_ = !audit_ && adopting_;
  if (!audit_) return;
  QPointer<RunController> self(this);
  BackgroundWork::instance().start([self, audit = audit_](std::stop_token) {
    auto entries = audit->entries();
    BackgroundWork::post(self, [entries = std::move(entries)](RunController& controller) mutable {
      controller.auditEntries_ = std::move(entries);
      emit controller.auditEntriesChanged();
    });
  });
}

// A blank title, an unknown id or a missing plan changes nothing. "  Fix tests \n" is stored as
// "Fix tests". storeRun() copies the plan held at the run's end, so a rename still in it is kept
// with the run.
void RunController::renamePlanItem(const Uuid& id, std::string_view title) {
  if (!state_.plan) return;
  std::string trimmed = trimWhitespaceAndNewlines(title);
  if (trimmed.empty()) return;
  auto& items = state_.plan->items;
  auto item = std::find_if(items.begin(), items.end(), [&](const PlanItem& p) { return p.id == id; });
  if (item == items.end()) return;
  item->title = std::move(trimmed);
  state_.plan->updatedAt = now();
  emit planChanged();
}

// All values are set before the first signal, so a slot never sees a half-changed fixture. No loop
// is made, even with isRunning true, so cancel and the trip controls reach no run.
void RunController::showFixture(Fixture fixture) {
  state_.plan = std::move(fixture.plan);
  isRunning_ = fixture.isRunning;
  state_.stepsUsed = fixture.stepsUsed;
  state_.tokensUsed = fixture.tokensUsed;
  runStartedAt_ = fixture.runStartedAt;
  runEndedAt_ = fixture.runEndedAt;
  loopGuardConfiguration_ = fixture.loopGuardConfiguration;
  auditEntries_ = std::move(fixture.auditEntries);
  workspaceFiles_ = std::move(fixture.workspaceFiles);
  emit planChanged();
  emit isRunningChanged();
  emit countersChanged();
  emit runStartedAtChanged();
  emit loopGuardConfigurationChanged();
  emit auditEntriesChanged();
  emit workspaceFilesChanged();
}

// Takes the path of a run's own lines, through appendTerminal() and carryOut(), instead of
// touching the feed directly.
void RunController::appendFixtureLine(TerminalLine::Kind kind, std::string text) {
  RunEffects effects;
  effects.entriesBefore = state_.entries.size();
  appendTerminal(state_, effects, kind, std::move(text));
  carryOut(effects);
}

// With 3 entries, index 1 replaces and emits entryChanged(1), index 3 appends and emits
// entriesAppended(3, 1), and index 4 is ignored, so no gap can arise.
void RunController::setFixtureEntry(size_t index, RunEntry entry) {
  if (index > state_.entries.size()) return;
  if (index == state_.entries.size()) {
    state_.entries.push_back(std::move(entry));
    emit entriesAppended(static_cast<int>(index), 1);
    return;
  }
  state_.entries[index] = std::move(entry);
  emit entryChanged(static_cast<int>(index));
}

}  // namespace velta
