// One streamed reply of the provider sweep, read to its end under a deadline.
//
// collect() runs on the caller's thread and reads the client's stream there, while a timer
// thread waits out the deadline on `timer`. Whichever ends first wins: when the reply ends first
// the timer is stopped; when the deadline passes first (or `stop` is requested) the stream is
// cancelled through its own cancellation. Either way the loser has ended before collect()
// returns, so no reader, producer or timer outlives the call.
//
// Outcomes: the drained reply; VerifyTimeout when the deadline passed first; the stream's own
// error (a ProviderError) when it failed; ProviderError::cancelled() when `stop` was requested.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/chat_request.h"
#include "model/provider_client.h"
#include "platform/clock.h"

namespace velta::VerifyHarness {

// One drained reply: what arrived, counted by kind.
struct StreamOutcome {
  std::string text;  // all text deltas, joined
  int64_t textDeltas = 0;
  int64_t reasoningDeltas = 0;  // counted, not judged
  int64_t toolCallStarts = 0;   // counted, not judged
  int64_t argDeltas = 0;
  std::vector<ToolCall> toolCalls;                    // those of the last toolCalls event
  std::optional<std::string> rawReason;               // the vendor's finish text
  StopReason stop = StopReason::other(std::nullopt);  // stays so when no finished event came

  // Folds one event into the outcome; citations and usage change nothing.
  void add(const ChatEvent& event);
};

StreamOutcome collect(const ProviderClient& client, const ChatRequest& request, const std::string& apiKey,
                      std::chrono::milliseconds deadline, Sleeper& timer, std::stop_token stop = {});

}  // namespace velta::VerifyHarness
