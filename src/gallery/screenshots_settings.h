// The settings window's gallery screens, written as settings-providers, settings-models,
// settings-agent and persona-editor PNGs with a -light or -dark suffix. Given `toDark`, only the
// appearance tab, built light and switched to dark while open: switched-settings-appearance-dark.png.
// Main thread.
#pragma once

#include <filesystem>
#include <functional>

namespace velta {

bool writeSettingsScreens(const std::filesystem::path& folder, bool dark, const std::function<void()>& toDark = {});

}  // namespace velta
