// The app's appearance choices as appearance.json holds them (theme, accent, conversation font
// size), the accent colour table, the font-size limits, and the process-wide current accent the
// colour tokens draw from. Plain values and functions; the current accent is written only by the
// appearance store, on the main thread, and may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "model/json_coding.h"

namespace velta {

enum class ThemeMode { system, light, dark };

template <>
struct EnumNames<ThemeMode> {
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};

// The case order indexes the accent colour tables.
enum class AccentChoice { violet, graphite, sky, emerald, amber };

template <>
struct EnumNames<AccentChoice> {
  static constexpr std::array<std::string_view, 5> names{"violet", "graphite", "sky", "emerald", "amber"};
};

// sRGB as 0xRRGGBB, fully opaque.
struct AccentColor {
  uint32_t light = 0;
  uint32_t dark = 0;
  uint32_t resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }
  friend bool operator==(const AccentColor&, const AccentColor&) = default;
};

AccentColor accentColor(AccentChoice accent);

inline constexpr double kDefaultChatFontSize = 13.5;
// A size set from outside is held within 12-18 points.
double limitedChatFontSize(double size);

struct AppearanceSettings {
  ThemeMode themeMode = ThemeMode::system;
  AccentChoice accent = AccentChoice::violet;
  double chatFontSize = kDefaultChatFontSize;  // a stored size is taken as it stands

  // All three keys are required.
  static AppearanceSettings fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};

namespace VeltaAccentResolver {
// violet until the appearance store first sets it.
AccentChoice current();
}  // namespace VeltaAccentResolver

}  // namespace velta
