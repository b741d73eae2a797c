// Outside text (payloads, model text, tool output, reasons, paths) made safe to print on a
// terminal: control characters are shown escaped instead of acting on the terminal, so such text
// cannot move the cursor, erase or overwrite a line, recolour the screen or reorder what is
// shown. Pure; safe from any thread.
//
// Escaped: the C0 controls but tab, DEL, the C1 controls and the bidirectional embedding,
// override and isolate marks. ESC becomes "\e", CR "\r", backspace "\b", BEL "\a", vertical tab
// "\v", form feed "\f", line feed "\n" (unless kept), other ASCII controls "\xHH", the others
// "\u{HHHH}". Bytes that are not UTF-8 become U+FFFD first. Everything else stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace velta {

enum class LineFeeds { escape, keep };

std::string visibleText(std::string_view text, LineFeeds lineFeeds = LineFeeds::escape);

// The same, appended to `out` (a flood of tool output is built into one buffer).
void appendVisibleText(std::string& out, std::string_view text, LineFeeds lineFeeds = LineFeeds::escape);

}  // namespace velta
