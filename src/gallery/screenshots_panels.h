// The gallery screens of the views around a task: the plan panel with a run under way, the
// drawer's three tabs and the file preview, as plan-panel, drawer-live, drawer-audit,
// drawer-files and file-preview PNGs with a -light or -dark suffix. Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writePanelScreens(const std::filesystem::path& folder, bool dark);

}  // namespace velta
