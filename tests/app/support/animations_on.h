// For the tests of the motion itself: the app's tests run with animations jumping to their ends,
// and this runs them for its scope.
#pragma once

#include <QAbstractAnimation>
#include <QSignalSpy>

#include "ui/design/velta_style.h"

namespace velta::testing {

class AnimationsOn {
 public:
  AnimationsOn() { setAnimationsJumpToEnd(false); }
  ~AnimationsOn() { setAnimationsJumpToEnd(std::nullopt); }
  AnimationsOn(const AnimationsOn&) = delete;
  AnimationsOn& operator=(const AnimationsOn&) = delete;
};

// Waits for a running animation's finished signal.
inline bool finishes(const QAbstractAnimation* animation) {
  if (!animation || animation->state() != QAbstractAnimation::Running) return false;
  QSignalSpy finished(animation, &QAbstractAnimation::finished);
  return finished.wait(10000);
}

}  // namespace velta::testing
