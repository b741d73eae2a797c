#include "state/appearance.h"

#include <algorithm>
#include <atomic>

#include "state/accent_resolver_writer.h"

namespace velta {

using coding::put;
using coding::required;

AccentColor accentColor(AccentChoice accent) {
  static constexpr std::array<AccentColor, 5> table{{
      {0x7A5AF0, 0x9B82F6},  // violet
      {0x5B6270, 0x8A93A6},  // graphite
      {0x4E6AF0, 0x6D84F5},  // sky
      {0x1D9A6B, 0x3BB58A},  // emerald
      {0xC77D1D, 0xDD9B45},  // amber
  }};
  return table[size_t(accent)];
}

double limitedChatFontSize(double size) { return std::clamp(size, 12.0, 18.0); }

AppearanceSettings AppearanceSettings::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<ThemeMode>(json, "themeMode"), required<AccentChoice>(json, "accent"),
          required<double>(json, "chatFontSize")};
}

Json AppearanceSettings::toJSON() const {
  Json json = Json::object();
  put(json, "themeMode", themeMode);
  put(json, "accent", accent);
  put(json, "chatFontSize", chatFontSize);
  return json;
}

namespace {
std::atomic<AccentChoice> currentAccent{AccentChoice::violet};
}  // namespace

AccentChoice VeltaAccentResolver::current() { return currentAccent.load(std::memory_order_relaxed); }

void setCurrentAccent(AccentChoice accent) { currentAccent.store(accent, std::memory_order_relaxed); }

}  // namespace velta
