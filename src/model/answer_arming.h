// How long a question that answers for a run (an approval, a lift, a guard trip), in a window or
// on the terminal, takes no answer once it shows: longer than a double click's two presses, two
// quick Returns or an "a⏎" typed for the question before, so input meant for what was there
// before lands on nothing; short enough that nobody who reads it waits on it. A window uses the
// desktop's double-click interval instead when that is longer.
#pragma once

#include <chrono>

namespace velta {

inline constexpr std::chrono::milliseconds kAnswerArming{600};

}  // namespace velta
