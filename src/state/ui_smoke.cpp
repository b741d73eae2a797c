#include "state/ui_smoke.h"

#include "platform/error_line.h"

namespace velta {

int runUISmoke(int, char**) {
  writeErrorLine("The UI smoke run is not part of this build.");
  return 1;
}

}  // namespace velta
