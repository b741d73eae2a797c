#include "richtext/model/markdown_input_bounds.h"

namespace velta {

std::string boundForParser(std::string text) { return text; }

}  // namespace velta
