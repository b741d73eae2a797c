// Applies the appearance: `light` and `dark` force it; `system` follows the desktop's colour
// scheme when one is reported, else the lightness of the platform palette's window colour at
// start. It installs Fusion with a palette built from the colour tokens (Highlight = accent) and
// emits `changed` once per change, so widgets repaint in place. Main thread only.
#pragma once

#include <QObject>
#include <QPalette>

#include <optional>

#include "state/appearance.h"

namespace velta {

class ThemeApplier : public QObject {
  Q_OBJECT
 public:
  explicit ThemeApplier(QObject* parent = nullptr);

  void setMode(ThemeMode mode);
  ThemeMode mode() const { return mode_; }
  bool isDark() const { return dark_; }

  // A colour-scheme reading from the desktop settings portal: 1 prefers dark; anything that is
  // not clearly dark (0 no preference, 2 light, unknown values) is light. nullopt: no portal.
  void setDesktopScheme(std::optional<uint32_t> reading);

  // Re-applies with the current accent (after the accent changed).
  void refresh();

  static QPalette paletteFor(bool dark);

 signals:
  void changed();

 private:
  void apply();

  ThemeMode mode_ = ThemeMode::system;
  std::optional<uint32_t> desktopScheme_;
  bool startDark_ = false;
  bool dark_ = false;
  bool applied_ = false;
};

}  // namespace velta
