// RunController: the app's side of one task's agent runs. It restores what the task's last run
// left (workspace, audit log, last plan) when made; start() checks the request, prepares the
// workspace, records the prompt, assembles the run and follows its events; the controls cancel,
// continue or stop after a guard trip, change the safety mode, refresh the workspace files and
// audit entries and rename plan items; the end of a run stores it in the task and may retitle it.
//
// Thread rule: a main-thread object; every call comes from there and nothing here blocks it.
// start() reads the key, the stored rules and the workspace on the controls' worker and posts
// the prepared run (or its refusal) back; the controls given meanwhile follow it in order.
// One RunEventReader per run hands the run's events and approvals over in order, in batches.
// Blocking calls (adopting the workspace when made, rescans, audit reads, writing out long texts
// at a run's end, the title request) run on BackgroundWork threads and post back; results for a
// controller that has gone are dropped. The controls that reach a run (approval answers, cancel,
// continue or stop after a trip, mode changes) go through one OrderedWork, so the run gets them
// in the order the user gave them.
// Destroyed mid-run, a controller denies its waiting approvals and cancels its loop without
// waiting; the run ends on its own threads.
//
// Signals are fine-grained on the hot paths: entriesAppended/entryChanged for the timeline,
// terminalLinesAppended/terminalLinesTrimmed for the feed; entriesReset when the timeline is
// emptied or replaced. Every other published value has its own argument-less change signal.
#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/agent_task.h"
#include "model/ai_model.h"
#include "model/persistence.h"
#include "model/persona.h"
#include "model/provider_client.h"
#include "runtime/agent_configuration.h"
#include "runtime/agent_event.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "state/agent_settings_store.h"
#include "state/ordered_work.h"
#include "state/run_event_reader.h"
#include "state/run_event_reducer.h"
#include "state/task_store.h"
#include "state/ui_approval_presenter.h"
#include "workspace/workspace_manager.h"
#include "workspace/workspace_run_lock.h"

namespace velta {

// Its header names a method `emit`, which Qt defines as a macro: only the .cpp files include it,
// before any Qt header.
class AgentLoop;
struct TranscriptDocument;

class RunController final : public QObject {
  Q_OBJECT

 public:
  // Restores the task's last plan at once, and its workspace and audit log from a worker (the
  // adoption may scan the whole folder); a task without workspace, or one whose folder cannot be
  // adopted, restores nothing more. Rescans the workspace in the background.
  // A new task's workspace is made in `persistence`'s folder, whose stored rules the gate reads.
  RunController(Uuid taskID, TaskStore* store, PersistenceService persistence, AgentSettingsStore* settings,
                QObject* parent = nullptr);
  ~RunController() override;

  // ---- Published state (only the controller writes it).
  const std::vector<RunEntry>& entries() const { return state_.entries; }
  const std::optional<TaskPlan>& plan() const { return state_.plan; }
  const std::optional<AgentRunStatus>& runStatus() const { return state_.runStatus; }
  const std::optional<AgentRunOutcome>& outcome() const { return outcome_; }
  // The records the last run could not write; none while a run goes.
  const AgentEvent::UnwrittenRecords& unwrittenRecords() const { return state_.unwritten; }
  // The oldest approval waiting for an answer; the rest wait behind it.
  const std::optional<PendingApproval>& pendingApproval() const { return pendingApproval_; }
  const std::optional<LoopGuardTrip>& guardTrip() const { return state_.guardTrip; }
  bool isRunning() const { return isRunning_; }
  // A start is being prepared off the main thread; isRunning() is already true. Changes with
  // isRunning, or with runStartedAt when the run begins.
  bool isStarting() const { return starting_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  int64_t tokensUsed() const { return state_.tokensUsed; }
  int64_t stepsUsed() const { return state_.stepsUsed; }
  const std::optional<Date>& runStartedAt() const { return runStartedAt_; }
  // When the last run ended; none while a run goes or before the first. Changes with isRunning,
  // or, for a start, with runStartedAt.
  const std::optional<Date>& runEndedAt() const { return runEndedAt_; }
  const LoopGuardConfiguration& loopGuardConfiguration() const { return loopGuardConfiguration_; }
  // At most 4,000 lines, kept across the task's runs.
  const std::deque<TerminalLine>& terminalLines() const { return state_.terminal.lines(); }
  const std::vector<AuditEntry>& auditEntries() const { return auditEntries_; }
  const std::vector<WorkspaceFileEntry>& workspaceFiles() const { return workspaceFiles_; }
  const std::optional<std::string>& systemPromptPreview() const { return systemPromptPreview_; }

  const Uuid& taskID() const { return taskID_; }
  // The held workspace's root; else the task's stored workspace path; else nullopt.
  std::optional<std::filesystem::path> workspaceRoot() const;

  // ---- Operations.
  // Starts a run of the task. Does nothing while running (or starting), for a task that is gone
  // or a blank prompt; sets lastError at once and starts nothing for a model without tools.
  // Otherwise isRunning() and isStarting() are true on return while the key (the given one, else
  // the environment's, else the vault's), the stored rules and the workspace are read on a
  // worker; then the run begins, or, for no key, a workspace that cannot be prepared or is
  // another run's, or stored policy rules that cannot be used, lastError is set, isRunning()
  // turns false and nothing was started or stored. An explicit client (the UI smoke run) also
  // means no title request afterwards.
  void start(std::string_view prompt, const AIModel& model, const std::optional<Persona>& persona,
             std::shared_ptr<const ProviderClient> client, std::optional<std::string> apiKey);
  // Answers the shown approval; the next waiting one is shown then.
  void resolveApproval(const ApprovalResolution& resolution);
  // Denies every approval of the run (shown, queued or on its way) and cancels the loop.
  void cancel();
  void resumeAfterTrip(bool raisingBudget);
  void stopAfterTrip();
  void setSafetyMode(SafetyMode mode);
  void refreshWorkspaceState();
  void refreshAudit();
  void renamePlanItem(const Uuid& id, std::string_view title);
  // Writes the task's status when the task exists and the status differs (no touch).
  void updateTaskStatus(AgentTaskStatus status);
  // No run is going and neither an adoption nor a rescan of the workspace is under way: nothing of this controller
  // writes into the workspace any more (settled() says when that becomes so).
  bool isSettled() const { return !isRunning_ && rescans_ == 0 && !adopting_; }

  // ---- Fixtures: values published as a run would publish them, with the same signals, so the
  // views around a run can be shown, tested and measured without a model. The app never calls
  // these. showFixture replaces every value it carries; appendFixtureLine adds one feed line;
  // setFixtureEntry replaces the entry at `index`, or appends it when `index` is the count.
  struct Fixture {
    std::optional<TaskPlan> plan;
    bool isRunning = false;
    int64_t stepsUsed = 0;
    int64_t tokensUsed = 0;
    std::optional<Date> runStartedAt;
    std::optional<Date> runEndedAt;
    LoopGuardConfiguration loopGuardConfiguration;
    std::vector<AuditEntry> auditEntries;
    std::vector<WorkspaceFileEntry> workspaceFiles;
  };
  void showFixture(Fixture fixture);
  void appendFixtureLine(TerminalLine::Kind kind, std::string text);
  void setFixtureEntry(size_t index, RunEntry entry);

  // How start() chooses a client when it is given none (by default the model's provider
  // client); tests replace it to keep the title request offline.
  using ClientFactory = std::function<std::shared_ptr<const ProviderClient>(const AIModel&)>;
  void setClientFactory(ClientFactory factory) { clientFactory_ = std::move(factory); }
  // Runs on the controls' worker before each control of a run (a cancel, an answer, a mode);
  // tests make it throw.
  void setControlHook(std::function<void()> hook) { controlHook_ = std::move(hook); }

 signals:
  void entriesAppended(int first, int count);
  void entryChanged(int index);
  void entriesReset();
  void terminalLinesAppended(int count);  // the last `count` lines are new
  void terminalLinesTrimmed(int count);   // that many oldest lines went
  void planChanged();
  void runStatusChanged();
  void outcomeChanged();
  void unwrittenRecordsChanged();
  void pendingApprovalChanged();
  void guardTripChanged();
  void isRunningChanged();
  void lastErrorChanged();
  void countersChanged();  // tokensUsed, stepsUsed
  void runStartedAtChanged();
  void loopGuardConfigurationChanged();
  void auditEntriesChanged();
  void workspaceFilesChanged();
  void systemPromptPreviewChanged();
  void settled();

 private:
  void setLastError(std::string text);
  struct StartRequest;
  struct PreparedRun;
  static std::shared_ptr<PreparedRun> prepareRun(const std::shared_ptr<const StartRequest>& request,
                                                 QPointer<RunController> self);
  void beginRun(PreparedRun prepared);
  // A prepared run that will not start: its lock is let go, and a folder made for it goes.
  // Main thread.
  static void discardRun(PreparedRun& prepared);
  void refuseStart(std::string error);
  void beginReading(std::shared_ptr<AgentLoop> loop, std::string prompt);
  void forwardApproval(const PendingApproval& approval);
  void applyBatch(RunEventReader::Batch& batch);
  void carryOut(const RunEffects& effects);
  void receiveApproval(PendingApproval approval);
  void showNextApproval();
  void denyAllApprovals();
  void appendMeta(std::string text);
  // What checks after commands in the task's workspace said beside any step: shown in the feed and
  // kept with the task's last run (with the running run, when one goes).
  void sayChecks(const std::vector<std::string>& lines);
  void listenToChecksOf(const std::filesystem::path& root);
  void finish(AgentRunOutcome outcome);
  // What the end of a run puts in its task, made on a worker: a long answer is copied there.
  struct StoredRun;
  void storeRun(AgentRunOutcome outcome, StoredRun stored);
  void generateTitleIfStillDefault();
  template <typename Call>
  void callLoop(Call call);
  // A control of the running run, behind those given before it.
  void postControl(std::function<void()> control);
  // A control could not be given: the run cannot be trusted to do what was asked, so it ends,
  // failed with the reason.
  void controlFailed(std::string message);

  const Uuid taskID_;
  const QPointer<TaskStore> store_;
  const PersistenceService persistence_;
  const QPointer<AgentSettingsStore> settings_;

  RunState state_;
  std::optional<AgentRunOutcome> outcome_;
  std::optional<PendingApproval> pendingApproval_;
  std::deque<PendingApproval> waitingApprovals_;  // behind the shown one, oldest first
  bool isRunning_ = false;
  std::optional<std::string> lastError_;
  std::optional<Date> runStartedAt_;
  std::optional<Date> runEndedAt_;
  LoopGuardConfiguration loopGuardConfiguration_;
  std::vector<AuditEntry> auditEntries_;
  std::vector<WorkspaceFileEntry> workspaceFiles_;
  std::optional<std::string> systemPromptPreview_;

  std::shared_ptr<AgentLoop> loop_;  // the running run's; null when idle
  std::shared_ptr<PolicyEngine> policy_;
  std::shared_ptr<AuditLog> audit_;
  std::shared_ptr<WorkspaceManager> workspace_;
  std::optional<WorkspaceRunLock> runLock_;  // held from the start to the end of a run
  std::shared_ptr<UIApprovalPresenter> presenter_;  // the running run's
  std::unique_ptr<RunEventReader> reader_;          // the running run's
  OrderedWork controls_;
  struct TitleContext {
    AIModel model;
    std::shared_ptr<const ProviderClient> client;
    std::string apiKey;
  };
  std::optional<TitleContext> titleContext_;
  ClientFactory clientFactory_;
  std::function<void()> controlHook_;
  std::optional<std::string> controlFailure_;  // why the running run is being ended
  bool titleInFlight_ = false;
  int rescans_ = 0;  // workspace rescans under way, which may write its state file
  bool finishing_ = false;  // the run has ended; its long texts are being written out
  bool adopting_ = false;     // the task's workspace is being adopted on a worker
  bool auditWanted_ = false;  // the audit entries were asked for meanwhile
  bool starting_ = false;     // a start is being prepared on the controls' worker
  // The workspace whose checks this controller shows, as a real path, read by the checks'
  // listener on whatever thread a check ends.
  struct CheckedPlace {
    std::mutex mutex;
    std::string workspace;  // Guarded by mutex.
  };
  const std::shared_ptr<CheckedPlace> checked_ = std::make_shared<CheckedPlace>();
  int checksListener_ = 0;
  std::vector<std::string> runChecks_;  // said while a run goes, kept with it at its end
  // The controls given while starting, in order, made on the run once it has begun.
  std::vector<std::function<void(AgentLoop&, PolicyEngine&)>> startingControls_;
};

}  // namespace velta
