// Creation, the start of a run, the event reader and the approvals of RunController; the end of
// a run and the controls are in run_controller_controls.cpp.
// The engine first: Qt's `emit` macro would break its headers.
#include "runtime/run_assembly.h"
#include "state/run_controller.h"

#include <algorithm>
#include <future>

#include "exec/said_later.h"
#include "model/api_key_lookup.h"
#include "model/provider_error.h"
#include "platform/folder_removal.h"
#include "platform/text.h"
#include "providers/provider_clients.h"
#include "runtime/system_prompt.h"
#include "state/agent_settings_store.h"
#include "state/background_work.h"
#include "state/task_store.h"

namespace velta {

namespace {

// The stored task read in place: a long history is not copied to look at a field or two.
const AgentTask* listedTask(const TaskStore* store, const Uuid& id) {
  if (!store) return nullptr;
  for (const AgentTask& task : store->tasks())
    if (task.id == id) return &task;
  return nullptr;
}

}  // namespace

RunController::RunController(Uuid taskID, TaskStore* store, PersistenceService persistence,
                             AgentSettingsStore* settings, QObject* parent)
    : QObject(parent),
      taskID_(taskID),
      store_(store),
      persistence_(std::move(persistence)),
      settings_(settings),
      controls_([self = QPointer<RunController>(this)](std::string message) {
        BackgroundWork::post(self, [message = std::move(message)](RunController& controller) {
          controller.controlFailed(message);
        });
      }) {
  BackgroundWork::instance();  // made here, on the main thread, before any worker posts to it
  QPointer<RunController> guarded(this);
  checksListener_ = saidLater::listen([place = checked_, guarded](const std::string& workspace, const std::string& line) {
    {
      std::lock_guard lock(place->mutex);
      if (place->workspace.empty() || place->workspace != workspace) return false;
    }
    BackgroundWork::post(guarded, [line](RunController& controller) { controller.sayChecks({line}); });
    return true;
  });
  const AgentTask* task = listedTask(store_, taskID_);
  if (!task || !task->workspacePath) return;
  for (auto it = task->messages.rbegin(); it != task->messages.rend(); ++it) {
    if (it->plan) {
      state_.plan = it->plan;
      break;
    }
  }
  adopting_ = true;
  QPointer<RunController> self(this);
  BackgroundWork::instance().start([self, path = *task->workspacePath](std::stop_token) {
    std::shared_ptr<WorkspaceManager> workspace;
    try {
      workspace = WorkspaceManager::adopt(path);
    } catch (const std::exception&) {
      // A folder that is gone restores nothing, not even the plan; workspaceRoot() still names it.
      BackgroundWork::post(self, [](RunController& controller) {
        controller.adopting_ = false;
        if (!controller.workspace_ && controller.state_.plan && !controller.isRunning_) {
          controller.state_.plan.reset();
          emit controller.planChanged();
        }
        if (controller.isSettled()) emit controller.settled();
      });
      return;
    }
    // Read here, off the main thread: what checks there said when nobody heard, and what they
    // could not undo.
    std::vector<std::string> checks = saidLater::beforeNextCommand(workspace->root());
    BackgroundWork::post(self, [workspace, checks = std::move(checks)](RunController& controller) {
      controller.adopting_ = false;
      // A start has adopted it meanwhile.
      if (!controller.workspace_) {
        controller.workspace_ = workspace;
        controller.listenToChecksOf(workspace->root());
        controller.audit_ = std::make_shared<AuditLog>(AuditLog::fileIn(workspace->root()));
        controller.refreshWorkspaceState();
        // Asked for while the folder was being adopted.
        if (controller.auditWanted_) controller.refreshAudit();
      }
      controller.sayChecks(checks);
      if (controller.isSettled()) emit controller.settled();
    });
  });
}

RunController::~RunController() {
  saidLater::stopListening(checksListener_);
  // The run must not wait for an answer nobody can give, nor run on unobserved.
  denyAllApprovals();
  // Behind the run's start, which may still be on its way; cancel() only flags the run, and the
  // reader thread holds the loop until the run has ended.
  if (loop_) controls_.post([loop = loop_] { loop->cancel(); });
}

std::optional<std::filesystem::path> RunController::workspaceRoot() const {
  if (workspace_) return workspace_->root();
  const AgentTask* task = listedTask(store_, taskID_);
  if (task && task->workspacePath) return std::filesystem::path(*task->workspacePath);
  return std::nullopt;
}

void RunController::setLastError(std::string text) {
  lastError_ = std::move(text);
  emit lastErrorChanged();
}

struct RunController::StartRequest {
  std::string prompt;
  AIModel model;
  std::shared_ptr<const ProviderClient> client;
  bool explicitClient = false;
  std::optional<std::string> apiKey;
  SafetyMode mode = SafetyMode::guarded;
  std::optional<std::string> workspacePath;  // none: a new folder is made
  std::string title;                         // the new folder's
  PersistenceService persistence;
  AgentConfiguration configuration;
  std::optional<std::string> addendum;
  std::shared_ptr<UIApprovalPresenter> presenter;
};

struct RunController::PreparedRun {
  std::shared_ptr<const StartRequest> request;
  std::optional<std::string> error;  // the refusal; nothing else is set then
  std::string apiKey;
  std::shared_ptr<WorkspaceManager> workspace;
  bool madeWorkspace = false;
  std::optional<WorkspaceRunLock> runLock;
  RunObjects run;
  std::string systemPrompt;
  std::vector<std::string> checks;  // said before the run (said_later.h)
};

void RunController::start(std::string_view prompt, const AIModel& model, const std::optional<Persona>& persona,
                          std::shared_ptr<const ProviderClient> client, std::optional<std::string> apiKey) {
  if (isRunning_ || !store_) return;
  auto task = store_->task(taskID_);
  if (!task) return;
  const std::string trimmed = trimWhitespaceAndNewlines(prompt);
  if (trimmed.empty()) return;
  if (!model.capabilities.tools) {
    setLastError(model.displayName +
                 " does not support tool calling and cannot run agent tasks. Pick an agent-capable model.");
    return;
  }
  const bool explicitClient = client != nullptr;
  if (!client && clientFactory_) client = clientFactory_(model);
  if (!client) {
    client = makeProviderClient(model.provider, model.provider == ProviderID::anthropic
                                                    ? std::nullopt
                                                    : model.customBaseURL);
  }
  auto request = std::make_shared<StartRequest>();
  request->prompt = trimmed;
  request->model = model;
  request->client = client;
  request->apiKey = std::move(apiKey);
  request->mode = task->safetyMode;
  request->workspacePath = task->workspacePath;
  request->title = task->title == "New Task" ? AgentTask::titleFromPrompt(trimmed) : task->title;
  request->persistence = persistence_;
  if (persona) request->addendum = persona->systemPrompt;
  if (settings_) {
    request->configuration = settings_->agentConfiguration(request->addendum);
  } else {
    request->configuration = AgentConfiguration::Default();
    request->configuration.personaAddendum = request->addendum;
  }
  // The presenter hands requests over on the main thread, and denies them once we are gone; the
  // reader puts each after the events its run emitted before asking.
  request->presenter = std::make_shared<UIApprovalPresenter>(this);
  request->presenter->setOnRequest([this](const PendingApproval& approval) { forwardApproval(approval); });
  request->explicitClient = explicitClient;

  // Running at once, so a second Send starts nothing. The controls given meanwhile are kept here
  // and follow the run's start on the same queue once it has begun.
  starting_ = true;
  isRunning_ = true;
  startingControls_.clear();
  loopGuardConfiguration_ = request->configuration.loopGuard;
  emit loopGuardConfigurationChanged();
  if (lastError_) {
    lastError_.reset();
    emit lastErrorChanged();
  }
  emit isRunningChanged();
  QPointer<RunController> self(this);
  controls_.post([self, request = std::shared_ptr<const StartRequest>(std::move(request))] {
    std::shared_ptr<PreparedRun> prepared;
    try {
      prepared = prepareRun(request, self);
    } catch (const std::exception& error) {
      prepared = std::make_shared<PreparedRun>();
      prepared->error = std::string("Could not start the run: ") + error.what();
    } catch (...) {
      prepared = std::make_shared<PreparedRun>();
      prepared->error = "Could not start the run: an unknown error";
    }
    BackgroundWork::postAlways([self, prepared] {
      if (RunController* controller = self.data()) {
        controller->beginRun(std::move(*prepared));
      } else {
        discardRun(*prepared);  // gone while its start was prepared: no task records the folder
      }
    });
  });
}

std::shared_ptr<RunController::PreparedRun> RunController::prepareRun(const std::shared_ptr<const StartRequest>& held,
                                                                     QPointer<RunController> self) {
  const StartRequest& request = *held;
  auto prepared = std::make_shared<PreparedRun>();
  prepared->request = held;
  auto refuse = [&](std::string error) {
    prepared = std::make_shared<PreparedRun>();
    prepared->error = std::move(error);
    return prepared;
  };
  // The environment first, then the vault, which is decrypted here.
  std::optional<std::string> apiKey = request.apiKey ? request.apiKey : resolveAPIKey(request.model.provider);
  if (!apiKey) return refuse(ProviderError::missingAPIKey(request.model.provider).what());
  prepared->apiKey = *apiKey;
  // The engine is made before anything is saved or made: stored rules that exist but cannot be
  // used refuse the start (they are never silently replaced by none) and leave no new folder.
  std::shared_ptr<PolicyEngine> policy;
  try {
    policy = makeRunPolicy(request.mode, request.presenter, request.persistence);
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
  policy->setRuleNotSavedHandler([self](std::string line) {
    BackgroundWork::post(self, [line = std::move(line)](RunController& controller) { controller.appendMeta("✘ " + line); });
  });
  try {
    prepared->madeWorkspace = !request.workspacePath;
    prepared->workspace = request.workspacePath ? WorkspaceManager::adopt(*request.workspacePath)
                                                : WorkspaceManager::create(request.title, request.persistence);
  } catch (const std::exception& error) {
    return refuse(std::string("Could not prepare the workspace: ") + error.what());
  }
  try {
    prepared->runLock.emplace(WorkspaceRunLock::take(prepared->workspace->root()));
  } catch (const WorkspaceBusyError& error) {
    return refuse(error.what());
  } catch (const std::exception& error) {
    return refuse(std::string("Could not prepare the workspace: ") + error.what());
  }
  prepared->checks = saidLater::beforeNextCommand(prepared->workspace->root());
  try {
    prepared->run = assembleRun(
        RunParts{request.model, request.client, *apiKey, prepared->workspace, policy, request.configuration});
    prepared->systemPrompt = AgentSystemPrompt::build(prepared->workspace->root().string(),
                                                      ToolRegistry::standard(prepared->run.executor).toolNames(),
                                                      request.mode, request.addendum);
  } catch (const std::exception& error) {
    // No task will record a folder made for a run that does not start.
    prepared->runLock.reset();
    if (prepared->madeWorkspace) removeFolderTree(prepared->workspace->root());
    return refuse(std::string("Could not start the run: ") + error.what());
  }
  return prepared;
}

void RunController::refuseStart(std::string error) {
  starting_ = false;
  isRunning_ = false;
  startingControls_.clear();
  setLastError(std::move(error));
  emit isRunningChanged();
  if (isSettled()) emit settled();
}

void RunController::discardRun(PreparedRun& prepared) {
  prepared.runLock.reset();
  if (prepared.madeWorkspace && prepared.workspace) {
    BackgroundWork::instance().start([root = prepared.workspace->root()](std::stop_token) { removeFolderTree(root); });
  }
}

void RunController::beginRun(PreparedRun prepared) {
  if (prepared.error) {
    refuseStart(std::move(*prepared.error));
    return;
  }
  auto found = store_ ? store_->task(taskID_) : std::nullopt;
  if (!found) {
    // Deleted while the run was being prepared: nothing starts, and a folder made for it goes.
    starting_ = false;
    isRunning_ = false;
    startingControls_.clear();
    discardRun(prepared);
    emit isRunningChanged();
    if (isSettled()) emit settled();
    return;
  }
  const StartRequest& request = *prepared.request;
  AgentTask task = std::move(*found);
  starting_ = false;
  controlFailure_.reset();
  runLock_ = std::move(prepared.runLock);
  workspace_ = prepared.workspace;
  if (!task.workspacePath) {
    task.workspacePath = workspace_->root().string();
    // Kept with the task: only a folder the app made may go with it.
    task.workspaceMade = prepared.madeWorkspace;
  }
  if (task.title == "New Task") task.title = AgentTask::titleFromPrompt(request.prompt);
  task.modelID = request.model.id;
  task.providerID = request.model.provider;
  TaskMessage message;
  message.kind = TaskMessage::Kind::user;
  message.text = request.prompt;
  task.messages.push_back(std::move(message));
  task.status = AgentTaskStatus::planning;

  policy_ = prepared.run.policy;
  audit_ = prepared.run.audit;
  presenter_ = request.presenter;
  loop_ = std::shared_ptr<AgentLoop>(std::move(prepared.run.loop));
  titleContext_ = request.explicitClient ? std::nullopt
                                         : std::optional(TitleContext{request.model, request.client, prepared.apiKey});
  systemPromptPreview_ = std::move(prepared.systemPrompt);
  // The loop goes first, so its first model request overlaps what the views do with the stored
  // prompt and the changes below; its events are applied on this thread, after this call.
  // Taken before the loop starts its transcript, which must not seem an older run's.
  runStartedAt_ = now();
  beginReading(loop_, request.prompt);
  // Behind the run's start on the same queue, in the order they were given.
  for (auto& control : std::exchange(startingControls_, {})) {
    postControl([loop = loop_, policy = policy_, control = std::move(control)] { control(*loop, *policy); });
  }
  store_->update(std::move(task), true);
  emit systemPromptPreviewChanged();

  state_.entries.clear();
  emit entriesReset();
  outcome_.reset();
  emit outcomeChanged();
  state_.unwritten = {};
  emit unwrittenRecordsChanged();
  state_.guardTrip.reset();
  emit guardTripChanged();
  pendingApproval_.reset();
  waitingApprovals_.clear();
  state_.approvalPending = false;
  emit pendingApprovalChanged();
  state_.tokensUsed = 0;
  state_.stepsUsed = 0;
  emit countersChanged();
  runEndedAt_.reset();
  emit runStartedAtChanged();

  appendMeta("▶ run started — " + request.model.displayName + " · " +
             std::string(AgentSystemPrompt::safetyModeName(request.mode)) + " mode");
  appendMeta("cwd " + workspace_->root().string());
  listenToChecksOf(workspace_->root());
  sayChecks(prepared.checks);
}

void RunController::listenToChecksOf(const std::filesystem::path& root) {
  std::error_code ignored;
  std::filesystem::path real = std::filesystem::canonical(root, ignored);
  std::lock_guard lock(checked_->mutex);
  checked_->workspace = real.empty() ? root.native() : real.native();
}

void RunController::sayChecks(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  for (const std::string& line : lines) appendMeta("⚠ " + line);
  auto add = [&](std::vector<std::string>& kept) {
    bool added = false;
    for (const std::string& line : lines) {
      if (std::find(kept.begin(), kept.end(), line) != kept.end()) continue;
      kept.push_back(line);
      added = true;
    }
    return added;
  };
  if (isRunning_) {
    add(runChecks_);
    return;
  }
  auto task = store_ ? store_->task(taskID_) : std::nullopt;
  if (!task) return;
  for (auto it = task->messages.rbegin(); it != task->messages.rend(); ++it) {
    if (it->kind != TaskMessage::Kind::agentRun) continue;
    std::vector<std::string> kept = it->checks.value_or(std::vector<std::string>{});
    if (!add(kept)) return;
    it->checks = std::move(kept);
    store_->update(std::move(*task), false);
    return;
  }
}

void RunController::beginReading(std::shared_ptr<AgentLoop> loop, std::string prompt) {
  // The run starts in the controls' order: a cancel made right after the start reaches a run
  // that is going, rather than a loop that has none yet and ignores it.
  auto started = std::make_shared<std::promise<RunEventReader::Events>>();
  std::shared_future<RunEventReader::Events> events = started->get_future().share();
  controls_.post([loop, prompt = std::move(prompt), started] {
    try {
      started->set_value(loop->run(prompt));
    } catch (...) {
      // The reader still gets a stream: one that ends with the error, which ends the run.
      auto failed = std::make_shared<Channel<AgentEvent>>();
      failed->closeWithError(std::current_exception());
      started->set_value(failed);
    }
  });
  // The reader holds its share of the loop until it leaves; the last share ends the run there.
  reader_ = std::make_unique<RunEventReader>([loop = std::move(loop), events] { return events.get(); },
                                             QPointer<QObject>(this),
                                             [this](RunEventReader::Batch& batch) { applyBatch(batch); });
}

void RunController::forwardApproval(const PendingApproval& approval) {
  if (reader_) {
    reader_->forward(approval);
  } else {
    approval.resolver->resolve(ApprovalResolution::deny());  // its run has no reader left
  }
}

void RunController::applyBatch(RunEventReader::Batch& batch) {
  RunEffects effects;
  effects.entriesBefore = state_.entries.size();
  std::optional<AgentRunOutcome> finished;
  for (auto& event : batch.events) {
    RunEffects one = reduceRunEvent(state_, std::move(event));
    if (one.finish) finished = std::move(one.finish);
    // The task's status follows each event, as the run went.
    if (one.taskStatus) updateTaskStatus(*one.taskStatus);
    one.taskStatus.reset();
    effects.merge(one);
    if (finished) break;  // nothing follows the end of a run
  }
  carryOut(effects);
  if (!finished && batch.failure) finished = AgentRunOutcome::failed(*batch.failure);
  if (finished && controlFailure_) finished = AgentRunOutcome::failed(*std::exchange(controlFailure_, std::nullopt));
  if (finished) {
    finish(std::move(*finished));
    for (auto& approval : batch.approvals) approval.resolver->resolve(ApprovalResolution::deny());
    return;
  }
  for (auto& approval : batch.approvals) receiveApproval(std::move(approval));
}

void RunController::carryOut(const RunEffects& effects) {
  for (size_t index : effects.changedEntries) emit entryChanged(static_cast<int>(index));
  if (effects.appendedEntries > 0) {
    emit entriesAppended(static_cast<int>(effects.entriesBefore), static_cast<int>(effects.appendedEntries));
  }
  const size_t held = state_.terminal.lines().size();
  if (effects.terminalTrimmed > 0) emit terminalLinesTrimmed(static_cast<int>(std::min(effects.terminalTrimmed, held)));
  if (effects.terminalAppended > 0) emit terminalLinesAppended(static_cast<int>(std::min(effects.terminalAppended, held)));
  if (effects.runStatusChanged) emit runStatusChanged();
  if (effects.planChanged) emit planChanged();
  if (effects.guardTripChanged) emit guardTripChanged();
  if (effects.countersChanged) emit countersChanged();
  if (effects.taskStatus) updateTaskStatus(*effects.taskStatus);
  if (effects.refreshWorkspace) refreshWorkspaceState();
}

void RunController::appendMeta(std::string text) {
  RunEffects effects;
  effects.entriesBefore = state_.entries.size();
  appendTerminal(state_, effects, TerminalLine::Kind::meta, std::move(text));
  carryOut(effects);
}

void RunController::receiveApproval(PendingApproval approval) {
  if (approval.resolver->isAnswered()) return;  // denied on its way here (a cancel)
  if (pendingApproval_) {
    waitingApprovals_.push_back(std::move(approval));
    return;
  }
  waitingApprovals_.push_front(std::move(approval));
  showNextApproval();
}

void RunController::showNextApproval() {
  while (!waitingApprovals_.empty() && waitingApprovals_.front().resolver->isAnswered()) waitingApprovals_.pop_front();
  if (waitingApprovals_.empty()) return;
  pendingApproval_ = std::move(waitingApprovals_.front());
  waitingApprovals_.pop_front();
  state_.approvalPending = true;
  emit pendingApprovalChanged();
  if (auto index = markAwaitingApproval(state_)) emit entryChanged(static_cast<int>(*index));
  updateTaskStatus(AgentTaskStatus::awaitingApproval);
  appendMeta("⚠ approval required: " + pendingApproval_->action.payload);
}

void RunController::resolveApproval(const ApprovalResolution& resolution) {
  if (!pendingApproval_) return;
  PendingApproval answered = std::move(*pendingApproval_);
  pendingApproval_.reset();
  state_.approvalPending = false;
  emit pendingApprovalChanged();
  if (auto index = markApprovalAnswered(state_)) emit entryChanged(static_cast<int>(*index));
  if (isRunning_) updateTaskStatus(AgentTaskStatus::running);
  // Behind the controls given before it: a mode changed just before the answer judges what follows.
  postControl([resolver = answered.resolver, resolution] { resolver->resolve(resolution); });
  showNextApproval();
}

void RunController::denyAllApprovals() {
  // Nobody answered them: the refusal says the run was cancelled, not that the user denied.
  if (pendingApproval_) pendingApproval_->resolver->resolve(ApprovalResolution::cancelled());
  for (auto& waiting : waitingApprovals_) waiting.resolver->resolve(ApprovalResolution::cancelled());
  waitingApprovals_.clear();
  // Requests still on their way to the main thread are answered by the presenter itself.
  if (presenter_) presenter_->cancel();
}

}  // namespace velta
