// One model turn: the streamed request, the run events it re-emits, and the one retry after a
// rate limit, a server error or a network error.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>

#include "model/provider_error.h"
#include "runtime/agent_loop.h"
#include "runtime/agent_loop_errors.h"

namespace velta {

namespace {

constexpr double kLongestRetryWait = 30;  // seconds
constexpr double kDefaultRetryWait = 2;

// The wait before the second attempt, or nullopt when the error is not retried.
std::optional<double> retryWait(const ProviderError& error) {
  switch (error.kind()) {
    case ProviderError::Kind::rateLimited: {
      std::optional<double> delay = error.retryAfter();
      if (!delay || std::isnan(*delay)) return kDefaultRetryWait;
      return std::clamp(*delay, 0.0, kLongestRetryWait);
    }
    case ProviderError::Kind::serverError:
      if (error.status() >= 500) return kDefaultRetryWait;
      return std::nullopt;
    case ProviderError::Kind::networkError:
      return kDefaultRetryWait;
    default:
      return std::nullopt;
  }
}

}  // namespace

AgentLoop::ModelTurn AgentLoop::streamModelTurn(const RunState& run, const Uuid& stepID) {
  std::optional<double> wait;
  std::string reason;
  try {
    return streamOnce(run, stepID);
  } catch (const ProviderError& error) {
    wait = retryWait(error);
    if (!wait) throw;
    reason = error.what();
  }
  // What the cut reply streamed is void: its consumers start the step's text again.
  emit(AgentEvent::StatusChanged{AgentRunStatus::retrying, std::move(reason)});
  auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(*wait));
  if (!services_.sleeper->sleepFor(duration, run.stop)) throw RunCancelled();
  return streamOnce(run, stepID);
}

AgentLoop::ModelTurn AgentLoop::streamOnce(const RunState& run, const Uuid& stepID) {
  ChatRequest request;
  request.model = model_;
  request.systemPrompt = run.systemPrompt;
  request.messages = history_.messages();
  request.stream = true;
  request.tools = run.toolSpecs;
  request.toolChoice = ToolChoice::automatic();

  ModelTurn turn;
  ChatStream stream = client_->streamChat(request, apiKey_);
  // A stop ends the reading: the turn gathered so far comes back and the step loop sees the stop.
  while (std::optional<ChatEvent> event = stream.next(run.stop)) {
    std::visit(
        [&](auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, ChatEvent::ReasoningDelta>) {
            turn.reasoning += payload.text;
            emit(AgentEvent::ThinkingDelta{stepID, std::move(payload.text)});
          } else if constexpr (std::is_same_v<T, ChatEvent::TextDelta>) {
            turn.text += payload.text;
            emit(AgentEvent::TextDelta{stepID, std::move(payload.text)});
          } else if constexpr (std::is_same_v<T, ChatEvent::ToolCallStarted>) {
            emit(AgentEvent::ToolCallStreaming{stepID, payload.index, std::move(payload.id), std::move(payload.name)});
          } else if constexpr (std::is_same_v<T, ChatEvent::ToolCallArgumentsDelta>) {
            emit(AgentEvent::ToolCallArgumentsDelta{stepID, payload.index, std::move(payload.delta)});
          } else if constexpr (std::is_same_v<T, ChatEvent::ToolCalls>) {
            turn.toolCalls = std::move(payload.calls);
          } else if constexpr (std::is_same_v<T, ChatEvent::Usage>) {
            turn.usage = payload.usage;
          } else if constexpr (std::is_same_v<T, ChatEvent::Finished>) {
            turn.stop = std::move(payload.stop);
          }
          // Citations are not part of an agent run.
        },
        event->payload);
  }
  return turn;
}

}  // namespace velta
