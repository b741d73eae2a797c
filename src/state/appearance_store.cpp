#include "state/appearance_store.h"

#include <cmath>

#include "state/accent_resolver_writer.h"

namespace velta {

AppearanceStore::AppearanceStore(const PersistenceService& persistence, QObject* parent, size_t recordCap)
    : QObject(parent),
      persistence_(persistence),
      file_(persistence.rootDirectory() / "appearance.json", SystemClock::instance(), recordCap),
      values_(file_.read(AppearanceSettings::fromJSON).value_or(AppearanceSettings())) {
  setCurrentAccent(values_.accent);
}

void AppearanceStore::setThemeMode(ThemeMode mode) {
  values_.themeMode = mode;
  emit themeModeChanged();
  save();
}

void AppearanceStore::setAccent(AccentChoice accent) {
  values_.accent = accent;
  setCurrentAccent(accent);
  emit accentChanged();
  save();
}

void AppearanceStore::setChatFontSize(double size) {
  if (!std::isfinite(size)) return;
  values_.chatFontSize = limitedChatFontSize(size);
  emit chatFontSizeChanged();
  save();
}

void AppearanceStore::save(bool sayEachFailure) {
  if (file_.writeIsNews(persistence_.encode(values_.toJSON()), sayEachFailure)) emit saveProblemChanged();
}

bool AppearanceStore::saveAgain() {
  if (file_.problem()) save(false);
  return !file_.problem();
}

}  // namespace velta
