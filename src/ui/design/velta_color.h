// The app's named colours for light and dark appearance and the user's accent. Resolution is a
// pure function; the accent's own light/dark pair comes from the appearance store's table so it
// exists once.
#pragma once

#include <QColor>

#include <array>
#include <optional>
#include <string_view>

#include "state/appearance.h"

namespace velta {

enum class ColorToken {
  background,
  surface,
  surfaceSecondary,
  accent,
  accentSubtle,
  textPrimary,
  textSecondary,
  textTertiary,
  border,
  success,
  warning,
  danger,
};

inline constexpr std::array<ColorToken, 12> kAllColorTokens{
    ColorToken::background,    ColorToken::surface,      ColorToken::surfaceSecondary, ColorToken::accent,
    ColorToken::accentSubtle,  ColorToken::textPrimary,  ColorToken::textSecondary,    ColorToken::textTertiary,
    ColorToken::border,        ColorToken::success,      ColorToken::warning,          ColorToken::danger,
};

std::string_view colorTokenName(ColorToken token);

QColor resolveColor(ColorToken token, bool dark, AccentChoice accent);

// The same for the process-wide current accent, read at every call so a changed accent shows at
// the next repaint.
QColor veltaColor(ColorToken token, bool dark);

// The token whose light or dark value, under any accent, is `color`. Every one of those values is
// distinct, so a colour set from a token names that token; other colours name none.
std::optional<ColorToken> tokenOfColor(const QColor& color);

// What a colour paints: a fill (backgrounds, borders) or ink (text, icons, strokes). Views draw
// ink in white on accent fills, so as ink white is kept, not taken for the light `surface`.
enum class ColorUse { fill, ink };

// `color` as its token draws in `dark` appearance with the current accent; a colour that is no
// token's value is returned unchanged.
QColor followTheme(const QColor& color, bool dark, ColorUse use = ColorUse::fill);

}  // namespace velta
