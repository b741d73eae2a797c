// Carries a theme, accent or desktop light/dark change to every open window at once. Views keep
// the colours they set from tokens (palette roles, style sheets, the formats of read-only text
// documents, badge and logo tints); since every token value is distinct, each such colour names
// its token, and restyling moves it to the token's value in the new appearance. Painted colours
// are read at paint time, so a repaint of every widget finishes the change. Main thread only.
#pragma once

class QWidget;

namespace velta {

// Whether the application palette is a dark one: the appearance every window follows.
bool appDrawsDark();

// Restyles `dark` into every widget of every top-level window, parents before children, and
// repaints them.
void restyleWindows(bool dark);

// The same for one window (or any widget and what it holds).
void restyleWidget(QWidget& widget, bool dark);

}  // namespace velta
