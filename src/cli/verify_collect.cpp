#include "cli/verify_collect.h"

#include <atomic>
#include <thread>

#include "cli/verify_text.h"
#include "model/provider_error.h"

namespace velta::VerifyHarness {

void StreamOutcome::add(const ChatEvent& event) {
  if (event.as<ChatEvent::ReasoningDelta>()) {
    ++reasoningDeltas;
  } else if (auto* delta = event.as<ChatEvent::TextDelta>()) {
    text += delta->text;
    ++textDeltas;
  } else if (event.as<ChatEvent::ToolCallStarted>()) {
    ++toolCallStarts;
  } else if (event.as<ChatEvent::ToolCallArgumentsDelta>()) {
    ++argDeltas;
  } else if (auto* calls = event.as<ChatEvent::ToolCalls>()) {
    toolCalls = calls->calls;
  } else if (auto* finished = event.as<ChatEvent::Finished>()) {
    rawReason = finished->reason;
    stop = finished->stop;
  }
}

StreamOutcome collect(const ProviderClient& client, const ChatRequest& request, const std::string& apiKey,
                      std::chrono::milliseconds deadline, Sleeper& timer, std::stop_token stop) {
  std::stop_source reading;
  std::stop_callback forwardStop(stop, [&reading] { reading.request_stop(); });
  std::atomic<bool> deadlinePassed = false;

  StreamOutcome outcome;
  bool replyEnded = false;
  {
    // Declared before the timer so that, leaving this block, the timer is stopped and joined
    // first and the stream (its producer cancelled and joined) second.
    ChatStream stream = client.streamChat(request, apiKey);
    std::jthread deadlineTimer([&](std::stop_token timerStop) {
      if (timer.sleepFor(deadline, timerStop)) {
        deadlinePassed = true;
        reading.request_stop();
      }
    });
    while (auto event = stream.next(reading.get_token())) outcome.add(*event);
    // A stream error throws past this; a stop makes next() return early.
    replyEnded = !reading.stop_requested();
    if (!replyEnded) stream.cancel();
  }
  if (replyEnded) return outcome;
  if (deadlinePassed) throw VerifyTimeout{};
  throw ProviderError::cancelled();
}

}  // namespace velta::VerifyHarness
