// A fast test of whether file contents are text: valid UTF-8 without a single zero byte. Runs of
// ASCII are checked eight bytes at a time, so a search reads most source files at memory speed.
// Safe from any thread.
#pragma once

#include <string_view>

namespace velta {

// True when `bytes` hold no zero byte and are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool isTextWithoutZeroBytes(std::string_view bytes);

}  // namespace velta
