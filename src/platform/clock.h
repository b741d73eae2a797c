// Time as the rest of the system sees it: dates with microsecond precision, and a clock and a
// sleeper that tests can replace. Thread rule: the real implementations are stateless and safe
// from any thread; fakes say their own rule.
#pragma once

#include <chrono>
#include <stop_token>

namespace velta {

// A point in time. Kept to the microsecond in memory; files hold whole seconds.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// The current time.
Date now();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
  // A monotonic reading for measuring durations.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  static const SystemClock& instance();
};

// Waits that end early when a stop is requested.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns true when the full duration passed, false when `stop` was requested first.
  virtual bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;
  static RealSleeper& instance();
};

}  // namespace velta
