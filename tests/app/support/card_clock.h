// For the tests of an approval card's first moments: the clock the cards read, moved by hand, for
// its scope. It starts at an arbitrary reading and stands still until advanced.
#pragma once

#include <chrono>

#include "platform/clock.h"
#include "ui/controls/card_arming.h"

namespace velta::testing {

class CardClock final : public Clock {
 public:
  CardClock() : previous_(setCardArmingClock(this)) {}
  ~CardClock() override { setCardArmingClock(previous_); }
  CardClock(const CardClock&) = delete;
  CardClock& operator=(const CardClock&) = delete;

  Date now() const override { return velta::now(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return reading_; }
  void advance(std::chrono::milliseconds by) { reading_ += by; }

 private:
  const Clock* previous_;
  std::chrono::steady_clock::time_point reading_{std::chrono::hours(1)};
};

}  // namespace velta::testing
