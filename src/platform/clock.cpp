#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

namespace velta {

Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

Date SystemClock::now() const { return velta::now(); }

std::chrono::steady_clock::time_point SystemClock::steadyNow() const {
  return std::chrono::steady_clock::now();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

bool RealSleeper::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is only the stop request: a plain timeout means the full wait passed.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

RealSleeper& RealSleeper::instance() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace velta
