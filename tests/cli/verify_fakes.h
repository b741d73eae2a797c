// Fakes the sweep tests inject: a clock the test moves, a sleeper that records its waits and
// moves that clock instead of sleeping, a deadline timer that either fires at once or holds
// until it is stopped, and a provider client that answers each streamed request with a scripted
// reply (events, an error, or a stream held open until it is cancelled).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/chat_stream.h"
#include "model/provider_client.h"
#include "model/provider_error.h"
#include "platform/clock.h"

namespace velta::testing {

using namespace std::chrono_literals;

// A fixed date, and a steady reading that moves only when told. Safe from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date fixed = Date(std::chrono::seconds(1765540800))) : fixed_(fixed) {}
  Date now() const override { return fixed_; }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_.load()));
  }
  void advance(std::chrono::milliseconds by) { elapsed_ += by.count(); }

 private:
  Date fixed_;
  std::atomic<int64_t> elapsed_{0};
};

// Records each wait and moves `clock` on by it; returns at once. False (interrupted) when
// `stop` was requested or from the `interruptFrom`-th wait (1-based) on.
class ClockSleeper final : public Sleeper {
 public:
  explicit ClockSleeper(ManualClock& clock) : clock_(clock) {}
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
    clock_.advance(duration);
    return !stop.stop_requested() && !(interruptFrom && waits_.size() >= *interruptFrom);
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::optional<size_t> interruptFrom;

 private:
  ManualClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

// The deadline side of a reply's race. Holding, it waits until stopped (the reply wins);
// firing, it reports the deadline passed at once (a reply that is still open loses).
class FakeDeadlineTimer final : public Sleeper {
 public:
  enum class Mode { hold, fire };
  explicit FakeDeadlineTimer(Mode mode = Mode::hold) : mode(mode) {}

  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    deadlines_.push_back(duration);
    if (mode == Mode::fire) return true;
    std::condition_variable_any never;
    never.wait(lock, stop, [] { return false; });
    return false;
  }
  std::vector<std::chrono::milliseconds> deadlines() const {
    std::lock_guard lock(mutex_);
    return deadlines_;
  }
  std::atomic<Mode> mode;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> deadlines_;
};

struct ScriptedReply {
  std::vector<ChatEvent> events;
  std::optional<ProviderError> error;  // ends the stream after the events
  bool hang = false;                   // holds the stream open after the events until cancelled
  std::chrono::milliseconds takes{0};  // the clock moves on by this when the request is sent
};

// Answers each streamChat() with `respond(request, n)` (n counts this client's requests from 0);
// records every request and key. A held stream counts its cancellation when it ends.
class ScriptedClient final : public ProviderClient {
 public:
  using Responder = std::function<ScriptedReply(const ChatRequest&, int)>;

  ScriptedClient(ProviderID provider, Responder respond, ManualClock* clock = nullptr)
      : provider_(provider), respond_(std::move(respond)), clock_(clock) {}
  // Replies in order; a request beyond them fails as an invalid response.
  ScriptedClient(ProviderID provider, std::vector<ScriptedReply> replies, ManualClock* clock = nullptr)
      : ScriptedClient(
            provider,
            [provider, replies = std::move(replies)](const ChatRequest&, int n) {
              if (n < int(replies.size())) return replies[n];
              return ScriptedReply{{}, ProviderError::invalidResponse(provider, "no scripted reply")};
            },
            clock) {}

  ProviderID providerID() const override { return provider_; }

  ChatStream streamChat(const ChatRequest& request, const std::string& apiKey) const override {
    int n;
    {
      std::lock_guard lock(mutex_);
      n = int(requests_.size());
      requests_.push_back(request);
      keys_.push_back(apiKey);
    }
    ScriptedReply reply = respond_(request, n);
    if (clock_) clock_->advance(reply.takes);
    return ChatStream::start([reply, cancelled = cancelled_](std::stop_token stop, Channel<ChatEvent>& events) {
      for (const auto& event : reply.events) events.push(event);
      if (reply.error) throw *reply.error;
      if (reply.hang) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        ++*cancelled;
      }
    });
  }

  Message complete(const ChatRequest&, const std::string&, std::stop_token) const override {
    throw ProviderError::invalidResponse(provider_, "not scripted");
  }
  std::vector<std::string> listModelIDs(const std::string&, std::stop_token) const override {
    throw ProviderError::invalidResponse(provider_, "not scripted");
  }

  std::vector<ChatRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  // Held streams that ended because they were cancelled.
  int cancelledStreams() const { return *cancelled_; }

 private:
  ProviderID provider_;
  Responder respond_;
  ManualClock* clock_;
  std::shared_ptr<std::atomic<int>> cancelled_ = std::make_shared<std::atomic<int>>(0);
  mutable std::mutex mutex_;
  mutable std::vector<ChatRequest> requests_;
  mutable std::vector<std::string> keys_;
};

// Replies of a well-behaved model.
inline ScriptedReply toolCallReply(std::string arguments = R"({"path":"."})", std::string name = "list_files") {
  return {{ChatEvent::toolCallStarted(0, "call_1", name), ChatEvent::toolCallArgumentsDelta(0, arguments),
           ChatEvent::toolCalls({{"call_1", name, arguments}}),
           ChatEvent::finished("tool_use", StopReason::toolUse())}};
}
inline ScriptedReply answerReply(std::string text = "The workspace holds MEMORY.md, notes.txt and result.csv.") {
  auto half = text.size() / 2;
  return {{ChatEvent::textDelta(text.substr(0, half)), ChatEvent::textDelta(text.substr(half)),
           ChatEvent::finished("end_turn", StopReason::endTurn())}};
}

}  // namespace velta::testing
