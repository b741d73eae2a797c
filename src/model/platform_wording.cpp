#include "model/platform_wording.h"

#include "platform/os_release.h"

namespace velta::wording {

const std::string& operatingSystem() {
  static const std::string name = operatingSystemName();
  return name;
}

}  // namespace velta::wording
