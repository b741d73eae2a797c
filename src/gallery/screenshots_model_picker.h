// The model picker and the model chip in the gallery: model-picker-{light,dark}.png (the full
// list with a key stored, a default and a selection, beside a search for older models) and
// model-chip-{light,dark}.png (no model, an agent model, a legacy model, a long name held
// short, and a pressed chip). Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writeModelPickerScreens(const std::filesystem::path& folder, bool dark);

}  // namespace velta
