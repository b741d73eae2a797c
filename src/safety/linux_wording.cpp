/*
 * Builds the AppleScript automation notice, filling in the operating system's name on each call.
 */
#include "safety/linux_wording.h"

#include "platform/os_name.h"

namespace velta::wording {

std::string appleScriptAutomatesApplication() {
  return "Automates a " + operatingSystemName() + " application via AppleScript.";
}

}  // namespace velta::wording
