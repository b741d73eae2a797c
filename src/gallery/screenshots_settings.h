// The settings window's gallery screens, written as settings-providers, settings-models,
// settings-agent and persona-editor PNGs with a -light or -dark suffix. Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writeSettingsScreens(const std::filesystem::path& folder, bool dark);

}  // namespace velta
