// Shapes of Markdown on which the Markdown library takes more than linear time are cut down before
// it sees them, so a hostile or runaway answer cannot stall a redraw.
#pragma once

#include <string>

namespace velta {

std::string boundForParser(std::string text);

}  // namespace velta
