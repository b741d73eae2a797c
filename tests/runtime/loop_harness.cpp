/*
 * Runs an agent loop against a scripted model, scripted approvals and a recording sleeper, while
 * the standard tools work in a temporary folder. Each streamed request takes the next turn from
 * the script and plays its events; the tests read the loop's events with a deadline and turn them
 * into short lines to compare. Set the harness's members before calling makeLoop, which passes
 * them on, and keep the harness alive as long as the loop, which holds a pointer to its sleeper.
 * Mutexes guard the recorded requests and waits, so a test can read them while the loop runs.
 */
#include "loop_harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace velta::testing {

// Each piece becomes its own delta, so a test controls how the text is split. Usage comes just
// before the finishing event, and without a usage value that event is left out.
ScriptedTurn ScriptedTurn::text(const std::vector<std::string>& pieces, StopReason stop,
                                std::optional<TokenUsage> usage) {
  ScriptedTurn turn;
  for (const auto& piece : pieces) turn.events.push_back(ChatEvent::textDelta(piece));
  if (usage) turn.events.push_back(ChatEvent::usage(*usage));
  turn.events.push_back(ChatEvent::finished(std::nullopt, std::move(stop)));
  return turn;
}

ScriptedTurn ScriptedTurn::tools(std::vector<ToolCall> calls, const std::string& text,
                                 std::optional<TokenUsage> usage) {
  ScriptedTurn turn;
  if (!text.empty()) turn.events.push_back(ChatEvent::textDelta(text));
  // A call is announced first, then its whole arguments arrive as one delta. These events copy
  // from the calls, so the loop has to come before the complete list is moved into its own event
  // below.
  for (size_t index = 0; index < calls.size(); ++index) {
    turn.events.push_back(ChatEvent::toolCallStarted(int64_t(index), calls[index].id, calls[index].name));
    turn.events.push_back(ChatEvent::toolCallArgumentsDelta(int64_t(index), calls[index].argumentsJSON));
  }
  turn.events.push_back(ChatEvent::toolCalls(std::move(calls)));
  if (usage) turn.events.push_back(ChatEvent::usage(*usage));
  turn.events.push_back(ChatEvent::finished("tool_use", StopReason::toolUse()));
  return turn;
}

ScriptedStreamClient::ScriptedStreamClient(std::vector<ScriptedTurn> turns) : turns_(turns.begin(), turns.end()) {}

std::vector<ChatRequest> ScriptedStreamClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t ScriptedStreamClient::completions() const {
  std::lock_guard lock(mutex_);
  return completions_;
}

ChatStream ScriptedStreamClient::streamChat(const ChatRequest& request, const std::string&) const {
  // The answer for a request beyond the end of the script: one plain text turn, so a loop that
  // asks too often gets a reply the test can recognize.
  ScriptedTurn turn = ScriptedTurn::text({"(script ended)"});
  {
    // Recording the request and taking the turn happen under one lock, so request number n is the
    // one that received turn n even if calls overlap.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!turns_.empty()) {
      turn = std::move(turns_.front());
      turns_.pop_front();
    }
  }
  // The turn moves into the producer, which then depends on neither the queue nor the request. An
  // error is thrown after the scripted events, so the reader sees partial output before the
  // failure, and a turn with an error doesn't reach the hold.
  return ChatStream::start([turn = std::move(turn)](std::stop_token stop, Channel<ChatEvent>& events) {
    for (const auto& event : turn.events) events.push(event);
    if (turn.error) throw *turn.error;
    if (turn.holdOpen) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // The predicate is never true, so only a stop request ends this wait. That takes
      // condition_variable_any, since the plain condition variable has no wait with a stop token.
      never.wait(lock, stop, [] { return false; });
    }
  });
}

// Calls here are counted apart from streamed ones: they use up no turn and don't show in
// requests(). The reply is the same summary whatever is asked.
Message ScriptedStreamClient::complete(const ChatRequest&, const std::string&, std::stop_token) const {
  std::lock_guard lock(mutex_);
  ++completions_;
  return Message(Message::Role::assistant, summary);
}

// No real time passes unless the hold is set. The result is false once a stop was requested, which
// tells the caller that the wait was cut short.
bool RecordingSleeper::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
  }
  // Called after the lock is released, so the callback can read waits() and already finds this
  // wait in it.
  if (onWait) onWait();
  if (holdUntilStopped) {
    // Signalled before blocking, so a test can wait until the sleep has begun and only then
    // request the stop.
    waiting.set_value();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
  }
  return !stop.stop_requested();
}

std::vector<std::chrono::milliseconds> RecordingSleeper::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

AIModel toolModel(int64_t contextWindow) {
  AIModel model;
  model.id = "scripted-model";
  model.provider = ProviderID::anthropic;
  model.displayName = "Scripted Model";
  model.contextWindow = contextWindow;
  model.capabilities.tools = true;
  model.capabilities.streaming = true;
  return model;
}

SystemPromptEnvironment fixedPromptEnvironment() {
  return {"Debian GNU/Linux 13 (trixie)", "6.1.0", Date(std::chrono::seconds(1'800'000'000)), false};
}

// Members are initialized in the order the header declares them, not in the order of this list, so
// root has to be declared before audit and workspace, which use it. The policy's data goes to a
// separate folder, outside the workspace that the tools work in.
LoopHarness::LoopHarness(std::vector<ScriptedTurn> turns, SafetyMode mode, std::vector<ApprovalResolution> answers)
    : root(makeTempFolder("workspace")),
      client(std::make_shared<ScriptedStreamClient>(std::move(turns))),
      approvals(std::make_shared<ScriptedApprovals>(std::move(answers))),
      audit(std::make_shared<AuditLog>(AuditLog::fileIn(root))),
      executor(std::make_shared<ExecutionService>(ExecutionConfiguration{20.0, 1.0, 200'000})),
      workspace(WorkspaceManager::adopt(root)) {
  policy = std::make_shared<PolicyEngine>(mode, approvals, PersistenceService(makeTempFolder("data")));
}

std::unique_ptr<AgentLoop> LoopHarness::makeLoop() {
  // A presenter set after construction can't reach the existing policy, so a new one is built with
  // the same mode and an empty data folder. This replaces the scripted approvals, and each further
  // call builds another.
  if (presenter) {
    policy = std::make_shared<PolicyEngine>(policy->mode(), presenter, PersistenceService(makeTempFolder("data")));
  }
  AgentLoop::Services services;
  services.sleeper = &sleeper;
  services.promptEnvironment = fixedPromptEnvironment();
  return std::make_unique<AgentLoop>(model, client, "test-key", ToolRegistry::standard(executor), policy, audit,
                                     workspace, configuration, services);
}

namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

}  // namespace

std::optional<AgentEvent> nextWithDeadline(const AgentEventStream& stream) {
  // Declared before the watchdog: the thread uses it by reference and is joined first, because
  // locals are destroyed in reverse order.
  std::stop_source timeout;
  std::jthread watchdog([&timeout](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The wait returns false both when the deadline passes and when the thread is told to stop, so
    // the second test tells them apart. When an event arrives in time, the jthread's destructor
    // requests the stop and wakes this wait at once, and the function doesn't sit out the full 60
    // seconds.
    if (!wake.wait_for(lock, done, kDeadline, [] { return false; }) && !done.stop_requested()) {
      timeout.request_stop();
    }
  });
  std::optional<AgentEvent> event = stream->next(timeout.get_token());
  if (timeout.stop_requested()) ADD_FAILURE() << "no event within " << kDeadline.count() << " s";
  return event;
}

// Ends at the first missing event, whether the stream is over or the deadline passed; in the
// second case the failure has already been recorded.
std::vector<AgentEvent> drain(const AgentEventStream& stream) {
  std::vector<AgentEvent> events;
  while (std::optional<AgentEvent> event = nextWithDeadline(stream)) events.push_back(std::move(*event));
  return events;
}

// The matching event is the last one returned, and later events stay in the stream for the next
// read. If the stream ends first, the test fails but the events read so far are still returned.
std::vector<AgentEvent> readUntil(const AgentEventStream& stream,
                                  const std::function<bool(const AgentEvent&)>& match) {
  std::vector<AgentEvent> events;
  while (std::optional<AgentEvent> event = nextWithDeadline(stream)) {
    events.push_back(std::move(*event));
    // The event has been moved into the list, so the match has to look at it there.
    if (match(events.back())) return events;
  }
  ADD_FAILURE() << "the stream ended before the awaited event";
  return events;
}

namespace {

std::string outcomeText(const AgentRunOutcome& outcome) {
  std::string text(enumName(outcome.kind));
  if (outcome.kind != AgentRunOutcome::Kind::cancelled) text += ": " + outcome.text;
  return text;
}

std::string statusName(AgentRunStatus status) {
  switch (status) {
    case AgentRunStatus::preparing:
      return "preparing";
    case AgentRunStatus::running:
      return "running";
    case AgentRunStatus::executingTools:
      return "executingTools";
    case AgentRunStatus::compacting:
      return "compacting";
    case AgentRunStatus::awaitingUser:
      return "awaitingUser";
    case AgentRunStatus::finished:
      return "finished";
    case AgentRunStatus::retrying:
      return "retrying";
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets the
  // compiler warn when a status is added without a name.
  return "?";
}

}  // namespace

std::string describe(const AgentEvent& event) {
  using E = AgentEvent;
  // Each payload type is compiled only with its own branch, because the fields of the others
  // wouldn't exist on it. Whatever isn't named falls to the last branch, which needs an outcome,
  // so a new payload type without one stops the build there. A stall trip at step 12 reads "trip
  // stall at 12".
  return std::visit(
      [](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, E::StatusChanged>) {
          return "status " + statusName(payload.status);
        } else if constexpr (std::is_same_v<T, E::StepStarted>) {
          return "step " + std::to_string(payload.step.index) + " started";
        } else if constexpr (std::is_same_v<T, E::ThinkingDelta>) {
          return "thinking " + payload.text;
        } else if constexpr (std::is_same_v<T, E::TextDelta>) {
          return "text " + payload.text;
        } else if constexpr (std::is_same_v<T, E::ToolCallStreaming>) {
          return "streaming " + std::to_string(payload.index) + " " + payload.id + " " + payload.name;
        } else if constexpr (std::is_same_v<T, E::ToolCallArgumentsDelta>) {
          return "arguments " + std::to_string(payload.index) + " " + payload.delta;
        } else if constexpr (std::is_same_v<T, E::ToolCallStarted>) {
          return "call " + payload.invocation.call.id + " " + payload.invocation.call.name + " started";
        } else if constexpr (std::is_same_v<T, E::ToolOutput>) {
          return "output " + payload.callID + " " + payload.chunk.text;
        } else if constexpr (std::is_same_v<T, E::ToolCallFinished>) {
          const auto& result = payload.invocation.result;
          return "call " + payload.invocation.call.id + " finished " +
                 (result ? (result->isError ? "error" : "ok") : "without result");
        } else if constexpr (std::is_same_v<T, E::StepCompleted>) {
          return "step " + std::to_string(payload.step.index) + " " + std::string(enumName(payload.step.status));
        } else if constexpr (std::is_same_v<T, E::PlanUpdated>) {
          return "plan " + std::to_string(payload.plan.items.size()) + " items";
        } else if constexpr (std::is_same_v<T, E::GuardTripped>) {
          return "trip " + std::string(enumName(payload.trip.reason)) + " at " +
                 std::to_string(payload.trip.stepIndex);
        } else if constexpr (std::is_same_v<T, E::CompactionPerformed>) {
          return "compaction through " + std::to_string(payload.record.throughStep);
        } else {
          return "finished " + outcomeText(payload.outcome);
        }
      },
      event.payload);
}

std::vector<std::string> describe(const std::vector<AgentEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) lines.push_back(describe(event));
  return lines;
}

// Only the last event is looked at, so anything after the finishing event counts as a failure. The
// placeholder outcome lets the test go on to report its other mismatches.
AgentRunOutcome outcomeOf(const std::vector<AgentEvent>& events) {
  if (!events.empty()) {
    if (const auto* finished = events.back().as<AgentEvent::RunFinished>()) return finished->outcome;
  }
  ADD_FAILURE() << "the stream did not end with runFinished";
  return AgentRunOutcome::failed("(no outcome)");
}

// Shows role and text, with counts in place of the calls and results themselves: an assistant
// message "Looking" with two calls becomes "assistant: Looking [calls 2]". A list that is present
// but empty shows as 0, which sets it apart from an absent one.
std::vector<std::string> messageLines(const ChatRequest& request) {
  std::vector<std::string> lines;
  for (const auto& message : request.messages) {
    std::string line(enumName(message.role));
    line += ": " + message.text;
    if (message.toolCalls) line += " [calls " + std::to_string(message.toolCalls->size()) + "]";
    if (message.toolResults) line += " [results " + std::to_string(message.toolResults->size()) + "]";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace velta::testing
