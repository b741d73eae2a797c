// The command palette and the empty state in the gallery: palette-light/dark (a query typed),
// palette-nomatch, empty-state-light/dark (personas stored) and empty-state-narrow PNGs. Main thread.
#pragma once

#include <filesystem>

#include "app/shell/app_shell.h"

namespace velta {

bool writePaletteScreens(const std::filesystem::path& folder);

// The options of every shell the gallery makes: no tray, and a hot key that takes Alt+Space
// without asking the display, which has nothing to grab (the gallery says nothing on stderr).
AppShellOptions galleryShellOptions();

}  // namespace velta
