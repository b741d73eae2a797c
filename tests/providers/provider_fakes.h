// Fakes the provider tests inject: a sleeper that records its waits instead of sleeping, and a
// transport that answers from memory.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/http.h"

namespace velta::testing {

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
