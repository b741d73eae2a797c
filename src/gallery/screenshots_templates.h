// The template sheets' gallery screens: template-browser, template-fill and template-editor PNGs
// with a -light or -dark suffix. Main thread.
#pragma once

#include <filesystem>

namespace velta {

bool writeTemplateScreens(const std::filesystem::path& folder, bool dark);

}  // namespace velta
