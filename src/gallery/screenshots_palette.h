// The command palette and the empty state in the gallery: palette-light/dark (a query typed),
// palette-nomatch, empty-state-light/dark (personas stored) and empty-state-narrow PNGs. Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writePaletteScreens(const std::filesystem::path& folder);

}  // namespace velta
