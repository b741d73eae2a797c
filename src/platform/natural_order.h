// The order of names in a file browser: letters compared without regard to case (names that
// differ only in case sit next to each other), runs of digits by their numeric value ("file2"
// before "file10"), by the user's locale. Safe from any thread.
#pragma once

#include <string_view>

namespace velta {

// Negative when `a` goes first, positive when `b` does, 0 only for names that compare equal in
// every respect.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace velta
