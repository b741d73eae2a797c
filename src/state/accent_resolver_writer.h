// The one writer of the process-wide current accent; only the appearance store includes this.
#pragma once

#include "state/appearance.h"

namespace velta {

void setCurrentAccent(AccentChoice accent);

}  // namespace velta
