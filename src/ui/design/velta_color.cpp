#include "ui/design/velta_color.h"

#include <unordered_map>

namespace velta {
namespace {

QColor rgb(uint32_t value) { return QColor::fromRgb(QRgb(0xFF000000u | value)); }

constexpr AccentColor kAccentSubtle[] = {
    {0xEFEBFD, 0x2E2749},  // violet
    {0xEEF0F4, 0x2A2E3A},  // graphite
    {0xEBEFFD, 0x28304C},  // sky
    {0xE6F6EF, 0x1F3A2F},  // emerald
    {0xFBF1E3, 0x3D3222},  // amber
};

AccentColor fixedPair(ColorToken token) {
  switch (token) {
    case ColorToken::background: return {0xFBFAFD, 0x161420};
    case ColorToken::surface: return {0xFFFFFF, 0x1E1B2A};
    case ColorToken::surfaceSecondary: return {0xF4F2F8, 0x262233};
    case ColorToken::textPrimary: return {0x1B1A20, 0xEAE8F0};
    case ColorToken::textSecondary: return {0x6E6B78, 0x9C98AA};
    case ColorToken::textTertiary: return {0xA09DAC, 0x6B6878};
    case ColorToken::border: return {0xE7E4EE, 0x2E2A3A};
    case ColorToken::success: return {0x2FA36B, 0x43BD83};
    case ColorToken::warning: return {0xD9822B, 0xE59A4D};
    case ColorToken::danger: return {0xD64545, 0xE36363};
    case ColorToken::accent:
    case ColorToken::accentSubtle: break;
  }
  return {};
}

constexpr AccentChoice kAccents[] = {AccentChoice::violet, AccentChoice::graphite, AccentChoice::sky,
                                    AccentChoice::emerald, AccentChoice::amber};

}  // namespace

std::string_view colorTokenName(ColorToken token) {
  static constexpr std::string_view names[] = {
      "background",    "surface",       "surfaceSecondary", "accent", "accentSubtle", "textPrimary",
      "textSecondary", "textTertiary", "border",           "success", "warning",      "danger"};
  return names[size_t(token)];
}

QColor resolveColor(ColorToken token, bool dark, AccentChoice accent) {
  if (token == ColorToken::accent) return rgb(accentColor(accent).resolved(dark));
  if (token == ColorToken::accentSubtle) return rgb(kAccentSubtle[size_t(accent)].resolved(dark));
  return rgb(fixedPair(token).resolved(dark));
}

QColor veltaColor(ColorToken token, bool dark) {
  return resolveColor(token, dark, VeltaAccentResolver::current());
}

std::optional<ColorToken> tokenOfColor(const QColor& color) {
  // Built once: every token's value in both appearances, under every accent.
  static const std::unordered_map<QRgb, ColorToken> owners = [] {
    std::unordered_map<QRgb, ColorToken> map;
    for (ColorToken token : kAllColorTokens) {
      for (bool dark : {false, true}) {
        for (AccentChoice accent : kAccents) map.emplace(resolveColor(token, dark, accent).rgb(), token);
      }
    }
    return map;
  }();
  if (!color.isValid() || color.alpha() != 255) return std::nullopt;
  if (const auto found = owners.find(color.rgb()); found != owners.end()) return found->second;
  return std::nullopt;
}

QColor followTheme(const QColor& color, bool dark, ColorUse use) {
  if (use == ColorUse::ink && color == QColor(Qt::white)) return color;
  if (const auto token = tokenOfColor(color)) return veltaColor(*token, dark);
  return color;
}

}  // namespace velta
