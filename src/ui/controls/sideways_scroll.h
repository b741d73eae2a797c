// A block that scrolls only sideways inside a page that scrolls up and down: a code block, a
// command, an approval's payload. A horizontal slider takes a vertical wheel as its own, so over
// such a block's bar the page would stop scrolling. Main thread only.
#pragma once

class QAbstractScrollArea;

namespace velta {

// From now on a vertical wheel over `block`, its sideways bar included, goes on to the page
// around it; the horizontal wheel, Shift with the wheel, and dragging the bar scroll the block.
void leaveVerticalWheelToPage(QAbstractScrollArea& block);

}  // namespace velta
