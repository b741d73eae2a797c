// The quick-task panel's gallery screens: quick-idle, quick-error, quick-approval and
// quick-answer PNGs with a -light or -dark suffix; the idle panel built light and switched to
// dark while shown, switched-quick-idle-dark.png. Main thread.
#pragma once

#include <filesystem>
#include <functional>

namespace velta {

bool writeQuickTaskScreens(const std::filesystem::path& folder, bool dark);
bool writeSwitchedQuickScreen(const std::filesystem::path& folder, const std::function<void()>& toDark);

}  // namespace velta
