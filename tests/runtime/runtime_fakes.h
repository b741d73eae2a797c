// Fakes shared by the runtime tests: a settable clock and a scripted provider client.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/provider_client.h"
#include "model/provider_error.h"
#include "platform/clock.h"

namespace velta::testing {

// Tests set the time and the model's answers by hand here. Both clock readings come from the one
// value `current`, which moves only when a test changes it, and the client notes the request and
// key of a complete() call before it throws or replies.
class FakeClock final : public Clock {
 public:
  Date current = Date(std::chrono::seconds(1'800'000'000));
  Date now() const override { return current; }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(current.time_since_epoch());
  }
  void advance(std::chrono::microseconds by) { current += by; }
};

// complete() answers with `reply`, or runs `failure` (which throws); records each request.
class ScriptedClient final : public ProviderClient {
 public:
  std::string reply = "Sub-tasks completed:\n- summary";
  std::function<void()> failure;
  mutable std::vector<ChatRequest> requests;
  mutable std::vector<std::string> apiKeys;

  ProviderID providerID() const override { return ProviderID::anthropic; }
  ChatStream streamChat(const ChatRequest&, const std::string&) const override {
    // The producer returns without sending an event, so only complete() can be scripted.
    return ChatStream::start([](std::stop_token, Channel<ChatEvent>&) {});
  }
  Message complete(const ChatRequest& request, const std::string& apiKey, std::stop_token) const override {
    requests.push_back(request);
    apiKeys.push_back(apiKey);
    // A `failure` that returns without throwing falls through to `reply`.
    if (failure) failure();
    return Message(Message::Role::assistant, reply);
  }
  // An empty list, whatever the key.
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override { return {}; }
};

}  // namespace velta::testing
