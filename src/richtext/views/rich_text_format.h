// Turns the rich-text model's fonts and colour names into Qt fonts and colours for the appearance
// in effect. Main thread (fonts).
#pragma once

#include <QColor>
#include <QFont>

#include "richtext/model/code_theme.h"
#include "richtext/model/styled_text.h"
#include "ui/design/velta_color.h"

namespace velta {

QFont fontFor(const FontSpec& spec);
QColor textColor(TextColor color, bool dark);
// A theme colour: its design token when it names one, else its light or dark value.
QColor codeColor(const CodeColor& color, bool dark);

}  // namespace velta
