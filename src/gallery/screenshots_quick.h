// The quick-task panel's gallery screens: quick-idle, quick-error, quick-approval and
// quick-answer PNGs with a -light or -dark suffix. Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writeQuickTaskScreens(const std::filesystem::path& folder, bool dark);

}  // namespace velta
