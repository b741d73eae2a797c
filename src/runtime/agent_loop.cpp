// The loop's state and control: construction, starting a run, cancel/resume/stop, the pause on a
// guard trip, emitting events and ending a run.
#include "runtime/agent_loop.h"

#include <cassert>

#include "safety/policy/audit_log.h"
#include "workspace/workspace_manager.h"

namespace velta {

namespace {

constexpr std::string_view kAlreadyRunning = "A run is already in progress on this AgentLoop.";

// How much tool output may wait for the reader before the tool waits too: a few batches, enough
// to keep a fast reader busy, little to render after a cancel.
constexpr size_t kOutputBacklogBytes = 512 * 1024;

}  // namespace

AgentLoop::AgentLoop(AIModel model, std::shared_ptr<const ProviderClient> client, std::string apiKey,
                     ToolRegistry tools, std::shared_ptr<PolicyEngine> policy, std::shared_ptr<AuditLog> audit,
                     std::shared_ptr<WorkspaceManager> workspace, AgentConfiguration configuration, Services services)
    : model_(std::move(model)),
      client_(std::move(client)),
      apiKey_(std::move(apiKey)),
      tools_(std::move(tools)),
      policy_(std::move(policy)),
      audit_(std::move(audit)),
      workspace_(std::move(workspace)),
      configuration_(std::move(configuration)),
      services_(std::move(services)),
      planner_(workspace_->root()),
      loopGuard_(configuration_.loopGuard, *services_.clock),
      memory_(workspace_->root(), workspace_->outputsDirectory(), configuration_.memory) {
  assert(client_ && policy_ && audit_ && workspace_ && services_.sleeper && services_.clock);
}

AgentLoop::~AgentLoop() {
  cancel();
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(runThread_);
  }
  // A loop dropped from its own run thread would wait for itself forever.
  assert(!thread.joinable() || thread.get_id() != std::this_thread::get_id());
  if (thread.joinable()) thread.join();
}

AgentEventStream AgentLoop::run(std::string task) {
  auto stream = std::make_shared<Channel<AgentEvent>>(kOutputBacklogBytes);
  std::jthread previous;
  std::stop_token stop;
  {
    std::lock_guard lock(mutex_);
    if (isRunning_) {
      stream->push({AgentEvent::RunFinished{AgentRunOutcome::failed(std::string(kAlreadyRunning))}});
      stream->close();
      return stream;
    }
    isRunning_ = true;
    runStop_ = std::stop_source();
    stop = runStop_.get_token();
    previous = std::move(runThread_);
  }
  // The earlier run has sent runFinished; its thread is only returning.
  if (previous.joinable()) previous.join();
  events_ = stream;
  transcript_.reset();
  auditFailuresBefore_ = audit_->failedAppends();
  std::jthread thread([this, task = std::move(task), stop](std::stop_token) { execute(task, stop); });
  {
    std::lock_guard lock(mutex_);
    runThread_ = std::move(thread);
  }
  // The reader's handle: when its last copy goes, the stream closes, so no tool waits for a
  // reader that has left; the loop keeps its own reference to write into.
  return AgentEventStream(stream.get(), [stream](Channel<AgentEvent>* channel) { channel->close(); });
}

void AgentLoop::cancel() {
  std::stop_source source;
  {
    std::lock_guard lock(mutex_);
    if (!isRunning_) return;
    source = runStop_;
    if (paused_ && !tripDecision_) tripDecision_ = TripDecision{TripDecisionKind::stop, false};
  }
  source.request_stop();
  tripChanged_.notify_all();
}

void AgentLoop::resume(bool raisingBudget) {
  {
    std::lock_guard lock(mutex_);
    if (!paused_ || tripDecision_) return;
    tripDecision_ = TripDecision{TripDecisionKind::resume, raisingBudget};
  }
  tripChanged_.notify_all();
}

void AgentLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!paused_ || tripDecision_) return;
    tripDecision_ = TripDecision{TripDecisionKind::stop, false};
  }
  tripChanged_.notify_all();
}

bool AgentLoop::isRunning() const {
  std::lock_guard lock(mutex_);
  return isRunning_;
}

void AgentLoop::emit(AgentEvent::Payload payload) {
  if (events_) events_->push(AgentEvent{std::move(payload)});
}

bool AgentLoop::pauseOnTrip(const LoopGuardTrip& trip, std::stop_token stop) {
  {
    // Paused before the trip is announced: a reader may decide the moment it sees the trip,
    // and a decision that found no pause would be dropped, leaving the run waiting forever.
    std::lock_guard lock(mutex_);
    paused_ = true;
    tripDecision_.reset();
  }
  emit(AgentEvent::GuardTripped{trip});
  emit(AgentEvent::StatusChanged{AgentRunStatus::awaitingUser});
  TripDecision decision;
  {
    std::unique_lock lock(mutex_);
    // A cancel that came just before the pause began still stops it: the wait sees the stop.
    tripChanged_.wait(lock, stop, [this] { return tripDecision_.has_value(); });
    decision = tripDecision_.value_or(TripDecision{TripDecisionKind::stop, false});
    paused_ = false;
    tripDecision_.reset();
  }
  if (decision.kind == TripDecisionKind::stop) return false;
  if (decision.raiseBudget) loopGuard_.raiseBudgets();
  emit(AgentEvent::StatusChanged{AgentRunStatus::running});
  return true;
}

void AgentLoop::finish(AgentRunOutcome outcome, std::optional<Uuid> answerStep) {
  AgentEvent::UnwrittenRecords unwritten;
  if (transcript_) {
    transcript_->finish(outcome, now(), answerStep);
    unwritten.transcript = !transcript_->isSaved();
  }
  unwritten.auditLog = audit_->failedAppends() != auditFailuresBefore_;
  unwritten.workspaceState = !workspace_->stateSaved();
  emit(AgentEvent::StatusChanged{AgentRunStatus::finished});
  emit(AgentEvent::RunFinished{std::move(outcome), unwritten});
  AgentEventStream stream = std::move(events_);
  events_.reset();
  {
    // Cleared before the stream ends, so a reader that has seen the end may start the next run.
    std::lock_guard lock(mutex_);
    isRunning_ = false;
  }
  if (stream) stream->close();
}

uint64_t AgentLoop::filesSignature() const {
  // FNV-1a over each tracked path and its last-touched time, in path order.
  uint64_t hash = 14695981039346656037ull;
  auto feed = [&hash](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
      hash ^= bytes[i];
      hash *= 1099511628211ull;
    }
  };
  for (const auto& entry : workspace_->files()) {
    feed(entry.path.data(), entry.path.size());
    feed("\0", 1);
    int64_t touched = entry.lastTouched.time_since_epoch().count();
    feed(&touched, sizeof touched);
  }
  return hash;
}

}  // namespace velta
