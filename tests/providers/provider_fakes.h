// Fakes the provider tests inject (a sleeper that records its waits instead of sleeping, a
// transport that answers from memory) and helpers that read what a client delivered.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <optional>
#include <stdexcept>

#include "model/chat_stream.h"
#include "model/message.h"
#include "model/provider_error.h"
#include "platform/clock.h"
#include "platform/http.h"

namespace velta::testing {

// An attachment with the given parts and a fresh id.
inline Attachment attachment(Attachment::Kind kind, std::string name, std::string data, std::string mime) {
  Attachment a;
  a.kind = kind;
  a.fileName = std::move(name);
  a.data = std::move(data);
  a.mimeType = std::move(mime);
  return a;
}

// What a chat stream delivered: its events, and the ProviderError that ended it, if any.
struct StreamOutcome {
  std::vector<ChatEvent> events;
  std::optional<ProviderError> error;
};

inline StreamOutcome drain(ChatStream stream) {
  StreamOutcome outcome;
  try {
    while (auto event = stream.next()) outcome.events.push_back(std::move(*event));
  } catch (const ProviderError& error) {
    outcome.error = error;
  }
  return outcome;
}

// The ProviderError that `call` throws; a call that throws none fails the test's expectations.
inline ProviderError captureError(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProviderError& error) {
    return error;
  }
  throw std::logic_error("no ProviderError was thrown");
}

class RecordingSleeper final : public Sleeper {
 public:
  // Returns at once; false (as if stopped) when `stop` was requested or `interrupt` is set.
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
    return !stop.stop_requested() && !interrupt;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  bool interrupt = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Answers every request by calling `respond` with the handler; counts the requests.
class FakeTransport final : public HttpTransport {
 public:
  explicit FakeTransport(std::function<void(HttpResponseHandler&)> respond) : respond_(std::move(respond)) {}
  void perform(const HttpRequest&, HttpResponseHandler& handler, std::stop_token) override {
    ++requests;
    respond_(handler);
  }
  int requests = 0;

 private:
  std::function<void(HttpResponseHandler&)> respond_;
};

}  // namespace velta::testing
