// The app's user defaults (QSettings), under one organisation and application name wherever
// they are read or written. Main thread only.
#pragma once

#include <QSettings>

#include <memory>

namespace velta {

std::unique_ptr<QSettings> appSettings();

}  // namespace velta
