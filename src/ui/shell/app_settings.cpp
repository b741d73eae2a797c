#include "ui/shell/app_settings.h"

namespace velta {

std::unique_ptr<QSettings> appSettings() {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "VeltaAgent", "VeltaAgent");
}

}  // namespace velta
