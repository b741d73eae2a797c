#include "safety/terms/linux_wording.h"

#include "model/platform_wording.h"

namespace velta::wording {

std::string appleScriptAutomatesApplication() {
  return "Automates a " + operatingSystem() + " application via AppleScript.";
}

}  // namespace velta::wording
