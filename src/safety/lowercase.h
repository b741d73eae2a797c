// Unicode lower case (root locale) of UTF-8 text, as the gate's case-blind tests use it.
// Ill-formed UTF-8 becomes U+FFFD. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velta {

std::string lowercased(std::string_view text);

}  // namespace velta
