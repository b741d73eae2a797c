#include "richtext/views/rich_text_format.h"

#include "ui/design/velta_style.h"

namespace velta {

QFont fontFor(const FontSpec& spec) {
  QFont::Weight weight = QFont::Normal;
  if (spec.weight == FontWeight::medium) weight = QFont::Medium;
  if (spec.weight == FontWeight::semibold) weight = QFont::DemiBold;
  if (spec.bold) weight = QFont::Bold;
  QFont font = veltaFont(spec.monospaced ? FontFamily::fixedPitch : FontFamily::system, spec.size, weight);
  font.setItalic(spec.italic);
  return font;
}

QColor textColor(TextColor color, bool dark) {
  return veltaColor(color == TextColor::accent ? ColorToken::accent : ColorToken::surfaceSecondary, dark);
}

QColor codeColor(const CodeColor& color, bool dark) {
  if (!color.token.empty()) {
    for (ColorToken token : kAllColorTokens) {
      if (colorTokenName(token) == color.token) return veltaColor(token, dark);
    }
  }
  return QColor::fromRgb(dark ? color.dark : color.light);
}

}  // namespace velta
